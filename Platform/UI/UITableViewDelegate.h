// What a table view asks and tells its delegate: row heights, selection and
// the editing style of a row; it is also the scroll view's delegate.
#pragma once

#include "NSIndexPath.h"
#include "UIScrollViewDelegate.h"
#include "UITableViewCell.h"

#include <optional>

class UITableView;

class UITableViewDelegate : public UIScrollViewDelegate
{
public:
    // No result: the table's rowHeight.
    virtual std::optional<double> tableViewHeightForRowAtIndexPath(UITableView *, const NSIndexPath &)
    {
        return std::nullopt;
    }
    // No result refuses the selection; another index path selects that row instead.
    virtual std::optional<NSIndexPath> tableViewWillSelectRowAtIndexPath(
        UITableView *, const NSIndexPath &indexPath)
    {
        return indexPath;
    }
    virtual void tableViewDidSelectRowAtIndexPath(UITableView *, const NSIndexPath &) { }
    virtual UITableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(
        UITableView *, const NSIndexPath &)
    {
        return UITableViewCellEditingStyleDelete;
    }
    virtual void tableViewWillDisplayCellForRowAtIndexPath(
        UITableView *, UITableViewCell *, const NSIndexPath &)
    {
    }
};
