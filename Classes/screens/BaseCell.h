// The common row of the workstation and series lists: the stretched
// "cell-bg.png" behind it and "cell-bg-hi.png" while it is selected.
#pragma once

#include "Platform/UI/UITableViewCell.h"

class BaseCell : public UITableViewCell
{
public:
    BaseCell() = default; // from an interface file: awakeFromNib sets the look
    BaseCell(UITableViewCellStyle style, const QString &reuseIdentifier);

    void awakeFromNib() override;

protected:
    virtual void initView();
};
