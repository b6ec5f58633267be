// Loads our interface files: XML in the resources ("Interfaces/NAME.xml")
// naming objects by class with their properties, subviews, outlets and
// actions. The owner is the object that loads the file (a screen, a table).
#pragma once

#include "UIObject.h"

#include <memory>
#include <optional>
#include <vector>

class InterfaceLoader
{
public:
    using Objects = std::vector<std::shared_ptr<UIObject>>;

    // The top-level objects in file order; no result when the file is missing or malformed.
    static std::optional<Objects> loadNibNamed(const QString &name, UIObject *owner);
    static std::optional<Objects> loadFromData(
        const QByteArray &xml, UIObject *owner, QString *error = nullptr);
    static bool exists(const QString &name);
    // How often a file was loaded in this process (tests check the cost of cell reuse).
    static int loadCount(const QString &name);
    // An interface file held in memory, found before the resources (tests).
    static void registerInterface(const QString &name, const QByteArray &xml);
};
