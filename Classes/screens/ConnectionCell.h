// One row of the workstation list: the workstation's name and its online
// state as a text and a lamp.
#pragma once

#include "BaseCell.h"

class UIImageView;
class UILabel;

class ConnectionCell : public BaseCell
{
public:
    using BaseCell::BaseCell;

    UILabel *connectionName() const { return m_connectionName.get(); }
    UILabel *stateLabel() const { return m_stateLabel.get(); }
    UIImageView *stateImage() const { return m_stateImage.get(); }
    void setState(bool online);

    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;

private:
    std::shared_ptr<UILabel> m_connectionName;
    std::shared_ptr<UILabel> m_stateLabel;
    std::shared_ptr<UIImageView> m_stateImage;
};
