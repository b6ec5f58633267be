// What a table view asks its data source: sections, rows, the cell of a row,
// section titles and the commit of an edit.
#pragma once

#include "NSIndexPath.h"
#include "UITableViewCell.h"

#include <QString>
#include <memory>

class UITableView;

class UITableViewDataSource
{
public:
    virtual ~UITableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(UITableView *) { return 1; }
    virtual int tableViewNumberOfRowsInSection(UITableView *tableView, int section) = 0;
    virtual std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
        UITableView *tableView, const NSIndexPath &indexPath)
        = 0;
    virtual QString tableViewTitleForHeaderInSection(UITableView *, int) { return QString(); }
    virtual bool tableViewCanEditRowAtIndexPath(UITableView *, const NSIndexPath &) { return true; }
    virtual void tableViewCommitEditingStyleForRowAtIndexPath(
        UITableView *, UITableViewCellEditingStyle, const NSIndexPath &)
    {
    }
};
