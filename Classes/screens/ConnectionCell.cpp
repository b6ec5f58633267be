/*
 * Binds the row's labels and lamp from the interface file and sets text and lamp together from one
 * online flag.
 */
#include "ConnectionCell.h"

#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIImageView.h"
#include "Platform/UI/UILabel.h"

bool ConnectionCell::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    // The names are tried in turn, and one not known here goes on to BaseCell. A part left unbound
    // stays null, which setState checks for.
    return bindOutlet(name, "connectionName", object, m_connectionName)
        || bindOutlet(name, "stateLabel", object, m_stateLabel)
        || bindOutlet(name, "stateImage", object, m_stateImage) || BaseCell::setOutlet(name, object);
}

void ConnectionCell::setState(bool online)
{
    if (m_stateLabel) m_stateLabel->setText(online ? QStringLiteral("Online") : QStringLiteral("Offline"));
    if (m_stateImage)
        m_stateImage->setImage(
            UIImage::imageNamed(online ? QStringLiteral("led-green-on.png") : QStringLiteral("led-off.png")));
}
