// The title and image of one tab of a tab bar controller.
#pragma once

#include <QString>
#include <memory>

class UIImage;

class UITabBarItem
{
public:
    QString title;
    std::shared_ptr<UIImage> image;
    QString badgeValue;
    int tag = 0;
};
