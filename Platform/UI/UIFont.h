// Fonts by name and size. Every face maps onto DejaVu Sans, the font the
// program ships with, so text measures the same on every machine.
#pragma once

#include <QFont>
#include <QString>

class UIFont
{
public:
    static QFont systemFontOfSize(double size);
    static QFont boldSystemFontOfSize(double size);
    // "Helvetica-Bold" and the like: the weight and slant are taken from the name.
    static QFont fontWithName(const QString &name, double size);
    static QFont fontWithSize(const QFont &font, double size);
    static double pointSize(const QFont &font);
};
