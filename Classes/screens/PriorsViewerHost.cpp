/*
 * Adapter that lets the viewer drive either the priors panel or the priors screen through one
 * interface. The factory builds a host around exactly one of the two, and each call is passed to
 * whichever is set. Calls that make sense for only one kind do nothing, or return null, on the
 * other.
 */
#include "PriorsViewerHost.h"

#include "Classes/viewer/ImageViewer.h"
#include "PriorsDialog.h"
#include "PriorsTable.h"
#include "PriorsViewController.h"

std::shared_ptr<ImageViewerPriors> PriorsViewerHost::make(bool panel)
{
    if (panel) return std::make_shared<PriorsViewerHost>(std::make_shared<PriorsDialog>());
    return std::make_shared<PriorsViewerHost>(std::make_shared<PriorsViewController>());
}

void PriorsViewerHost::install()
{
    // Hands over the function itself, so no host exists until the factory is called.
    ImageViewer::setPriorsFactory(&PriorsViewerHost::make);
}

PriorsViewerHost::PriorsViewerHost(std::shared_ptr<PriorsDialog> panel)
    : m_panel(std::move(panel))
{
}

PriorsViewerHost::PriorsViewerHost(std::shared_ptr<PriorsViewController> screen)
    : m_screen(std::move(screen))
{
}

std::shared_ptr<UIView> PriorsViewerHost::priorsView()
{
    return m_panel ? m_panel->view() : nullptr;
}

std::shared_ptr<UIViewController> PriorsViewerHost::priorsScreen()
{
    return m_screen;
}

// Needs one of the two pointers set: without a panel the screen is dereferenced unchecked.
PriorsTable &PriorsViewerHost::table() const
{
    return m_panel ? *m_panel->tableController() : *m_screen->tableController();
}

const XmppReplyDelegate *PriorsViewerHost::tableController() const
{
    // A plain pointer that doesn't keep the table alive, so it mustn't be used after the host and
    // its table are gone.
    return &table();
}

void PriorsViewerHost::updateImageViewer(const std::shared_ptr<ImageViewer> &viewer)
{
    if (m_panel)
        m_panel->updateImageViewer(viewer.get());
    else
        m_screen->updateImageViewer(viewer.get());
}

void PriorsViewerHost::loadSeriesForPatient(
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection)
{
    if (m_panel)
        m_panel->loadSeriesForPatient(patient, connection);
    else
        m_screen->loadSeriesForPatient(patient, connection);
}

bool PriorsViewerHost::hasThumbnailsToDownload() const
{
    return table().hasThumbnailsToDownload();
}

void PriorsViewerHost::setDownloadsStoppedOnShow(bool stopped)
{
    table().setDownloadsStoppedOnShow(stopped);
}

void PriorsViewerHost::togglePriorsList()
{
    if (m_panel) m_panel->togglePriorsList();
}

void PriorsViewerHost::udpateTableController()
{
    // Only the pushed screen is rebound here; a panel host ignores the call.
    if (m_screen) m_screen->udpateTableController();
}

void PriorsViewerHost::placePriorsView()
{
    if (m_panel) m_panel->placePriorsView();
}
