// Hands out table rows: a waiting row of the table with the asked reuse
// identifier, or a new one from an interface file.
#pragma once

#include <QString>
#include <memory>

class UITableView;
class UITableViewCell;

class CellFactory
{
public:
    // None when the file has no cell with that reuse identifier.
    static std::shared_ptr<UITableViewCell> createCellFromNIB(
        const QString &nibName, const QString &reuseIdentifier, UITableView *tableView);
};
