#include "CellFactory.h"

#include "Platform/UI/InterfaceLoader.h"
#include "Platform/UI/UITableView.h"

std::shared_ptr<UITableViewCell> CellFactory::createCellFromNIB(
    const QString &nibName, const QString &reuseIdentifier, UITableView *tableView)
{
    if (tableView)
        if (auto reused = tableView->dequeueReusableCellWithIdentifier(reuseIdentifier))
            return reused; // the caller fills every field again
    // Each miss loads the whole file; the other cells it makes are dropped.
    auto objects = InterfaceLoader::loadNibNamed(nibName, tableView);
    if (!objects) return nullptr;
    for (const auto &object : *objects)
        if (auto cell = std::dynamic_pointer_cast<UITableViewCell>(object);
            cell && cell->reuseIdentifier() == reuseIdentifier)
            return cell;
    return nullptr;
}
