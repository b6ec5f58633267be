// The common row of the workstation and series lists: the stretched
// "cell-bg.png" behind it and "cell-bg-hi.png" while it is selected.
#pragma once

#include "Platform/UI/UITableViewCell.h"

#include <memory>

class BaseCell : public UITableViewCell
{
public:
    BaseCell() = default; // from an interface file: awakeFromNib sets the look
    BaseCell(UITableViewCellStyle style, const QString &reuseIdentifier);

    // A row made in code. The set-up runs after construction, so that the
    // row's own initView override is the one that runs (a constructor would
    // only ever reach BaseCell's).
    template <class Cell = BaseCell>
    static std::shared_ptr<Cell> makeCell(UITableViewCellStyle style, const QString &reuseIdentifier)
    {
        auto cell = std::make_shared<Cell>(style, reuseIdentifier);
        static_cast<BaseCell *>(cell.get())->initView();
        return cell;
    }

    void awakeFromNib() override;

protected:
    // Overrides call BaseCell::initView first for the shared look.
    virtual void initView();
};
