// The viewer's side of the priors list: the panel shown over the viewer on
// the large device and the screen pushed on other devices. The screens layer
// makes both (ImageViewer::setPriorsFactory), so the viewer does not depend
// on it. Every call comes on the main thread.
#pragma once

#include <memory>

class Connection;
class ImageViewer;
class Patient;
class UIView;
class UIViewController;
class XmppReplyDelegate;

class ImageViewerPriors
{
public:
    virtual ~ImageViewerPriors() = default;

    // The panel's view, added on top of the viewer's view (panel only).
    virtual std::shared_ptr<UIView> priorsView() { return nullptr; }
    // The screen pushed on the viewer's navigation controller (screen only).
    virtual std::shared_ptr<UIViewController> priorsScreen() { return nullptr; }
    // The priors table, whose queued queries Done withdraws.
    virtual const XmppReplyDelegate *tableController() const { return nullptr; }

    virtual void updateImageViewer(const std::shared_ptr<ImageViewer> &viewer) = 0;
    virtual void loadSeriesForPatient(
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection)
        = 0;
    virtual bool hasThumbnailsToDownload() const { return false; }
    virtual void setDownloadsStoppedOnShow(bool) { }
    virtual void togglePriorsList() { } // panel
    virtual void udpateTableController() { } // screen
    virtual void placePriorsView() { } // panel, after a rotation
};
