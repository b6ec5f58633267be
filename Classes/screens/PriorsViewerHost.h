// The priors panel or the priors screen as the viewer holds it: the viewer
// makes one of each through the factory installed here and speaks to them
// only through its own small interface.
#pragma once

#include "Classes/viewer/ImageViewerPriors.h"

class PriorsDialog;
class PriorsTable;
class PriorsViewController;

class PriorsViewerHost : public ImageViewerPriors
{
public:
    // The panel (large device) or the screen (other devices), new.
    static std::shared_ptr<ImageViewerPriors> make(bool panel);
    // Lets every viewer made from now on make its priors here.
    static void install();

    explicit PriorsViewerHost(std::shared_ptr<PriorsDialog> panel);
    explicit PriorsViewerHost(std::shared_ptr<PriorsViewController> screen);

    const std::shared_ptr<PriorsDialog> &panel() const { return m_panel; }
    const std::shared_ptr<PriorsViewController> &screen() const { return m_screen; }

    std::shared_ptr<UIView> priorsView() override;
    std::shared_ptr<UIViewController> priorsScreen() override;
    const XmppReplyDelegate *tableController() const override;
    void updateImageViewer(const std::shared_ptr<ImageViewer> &viewer) override;
    void loadSeriesForPatient(
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection) override;
    bool hasThumbnailsToDownload() const override;
    void setDownloadsStoppedOnShow(bool stopped) override;
    void togglePriorsList() override;
    void udpateTableController() override;
    void placePriorsView() override;

private:
    PriorsTable &table() const;

    std::shared_ptr<PriorsDialog> m_panel;
    std::shared_ptr<PriorsViewController> m_screen;
};
