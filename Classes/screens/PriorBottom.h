// The row of a study's last series in the priors list: a series row that is
// a little taller, closing the study's group.
#pragma once

#include "PriorsCell.h"

class PriorBottom : public PriorsCell
{
public:
    PriorBottom() = default;
    PriorBottom(UITableViewCellStyle style, const QString &reuseIdentifier);

protected:
    void initView() override;
};
