// The fixed texts of the interface files fit where they are drawn: a button's
// title in each of its states and a one-line label's text, within the frame
// the file gives them, in the font the file gives them. A title that does not
// fit is cut to "..." on screen ("Saved" read as "Save...").
#include "Classes/screens/ApplicationClasses.h"
#include "Platform/UI/InterfaceLoader.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UILabel.h"

#include <QFontMetricsF>
#include <gtest/gtest.h>

namespace
{

void collectViews(UIView *view, std::vector<UIView *> &out)
{
    out.push_back(view);
    for (const auto &sub : view->subviews())
        collectViews(sub.get(), out);
}

// "where" names the file and the view for the failure message.
void expectFits(const QString &text, const QFont &font, double width, const std::string &where)
{
    if (text.isEmpty()) return;
    const double needed = QFontMetricsF(font).horizontalAdvance(text);
    EXPECT_LE(needed, width + 0.5) << where << ": \"" << text.toStdString() << "\" needs " << needed
                                   << " points, has " << width;
}

TEST(InterfaceTexts, EveryFixedTitleAndLabelFitsItsFrame)
{
    ApplicationClasses::registerAll();
    // The main window holds the shell's controllers, not texts of its own.
    const QStringList files = { "AddConnectionView", "Cells", "ConnectionsListView", "CreatePinView",
        "ModalDownloadView", "NewUserView", "PinEntryView", "PriorsDialog", "PriorsViewController",
        "SettingsViewController", "SeriesListView", "StudiesListView", "StudySearchView",
        "StudyThumbnailView", "ImageViewer", "SeriesViewport", "SeriesInfoView" };
    const unsigned states[]
        = { UIControlStateNormal, UIControlStateHighlighted, UIControlStateSelected, UIControlStateDisabled };
    for (const QString &file : files) {
        auto owner = std::make_shared<UIObject>();
        auto objects = InterfaceLoader::loadNibNamed(file, owner.get());
        ASSERT_TRUE(objects) << file.toStdString();
        std::vector<UIView *> views;
        for (const auto &object : *objects)
            if (auto view = dynamic_cast<UIView *>(object.get())) collectViews(view, views);
        for (UIView *view : views) {
            const std::string where = file.toStdString() + " " + view->className().toStdString();
            if (auto button = dynamic_cast<UIButton *>(view)) {
                for (unsigned state : states) {
                    auto image = button->imageForState(state);
                    const double room = button->bounds().width() - (image ? image->size().width() : 0);
                    expectFits(button->titleForState(state), button->titleLabel()->font(), room,
                        where + " state " + std::to_string(state));
                }
            } else if (auto label = dynamic_cast<UILabel *>(view)) {
                if (label->numberOfLines() == 1 && !label->adjustsFontSizeToFitWidth())
                    expectFits(label->text(), label->font(), label->bounds().width(), where);
            }
        }
    }
}

} // namespace
