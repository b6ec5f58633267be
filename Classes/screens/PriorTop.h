// The header row of one study in the priors list: the study's description.
#pragma once

#include "Platform/UI/UITableViewCell.h"

class UILabel;

class PriorTop : public UITableViewCell
{
public:
    PriorTop() = default; // from an interface file: awakeFromNib sets the look
    PriorTop(UITableViewCellStyle style, const QString &reuseIdentifier);

    UILabel *studyDesc() const { return m_studyDesc.get(); }

    void awakeFromNib() override;
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;

    // The row keeps "main-bg.png" behind it also while tapped: the list shows
    // a tap by the colour of the description instead.
    static void setPriorsBackgrounds(UITableViewCell &cell);

private:
    void initView();
    std::shared_ptr<UILabel> m_studyDesc;
};
