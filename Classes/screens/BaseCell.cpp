/*
 * Gives each row its two stretched backgrounds through initView, which runs once the row is loaded
 * or made by makeCell.
 */
#include "BaseCell.h"

#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIImageView.h"

namespace
{
std::shared_ptr<UIImageView> stretchedImageView(const QString &name)
{
    auto image = UIImage::imageNamed(name);
    // Without the image the view is made empty; with it, the 16-point caps keep their shape.
    return std::make_shared<UIImageView>(image ? image->stretchableImageWithLeftCapWidth(16, 16) : nullptr);
}
} // namespace

BaseCell::BaseCell(UITableViewCellStyle style, const QString &reuseIdentifier)
    : UITableViewCell(style, reuseIdentifier)
{
}

void BaseCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    initView();
}

void BaseCell::initView()
{
    setBackgroundView(stretchedImageView(QStringLiteral("cell-bg.png")));
    setSelectedBackgroundView(stretchedImageView(QStringLiteral("cell-bg-hi.png")));
}
