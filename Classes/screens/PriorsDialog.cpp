/*
 * Slides the priors panel in and out and passes events between its table controller and the
 * current viewer. updateImageViewer binds the table to the viewer's connection,
 * loadSeriesForPatient starts the fetch, and the result comes back through priorsFetchComplete or
 * priorsFetchFailed. Fetch and slide can end in either order, so both paths can fill the table and
 * stop the activity indicator. Choices made in the table are handed on to the viewer.
 */
#include "PriorsDialog.h"

#include "Classes/core/Patient.h"
#include "Platform/UI/UIActivityIndicatorView.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UITableView.h"
#include "PriorsTable.h"
#include "PriorsViewerLink.h"

#include <cmath>

PriorsDialog::PriorsDialog()
    : UIViewController(QStringLiteral("PriorsDialog"))
    , m_tableController(std::make_shared<PriorsTable>())
{
    setClassName(QStringLiteral("PriorsDialog"));
}

bool PriorsDialog::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    return bindOutlet(name, "actIndicator", object, m_actIndicator)
        || bindOutlet(name, "seriesTable", object, m_seriesTable)
        || bindOutlet(name, "priorsPatientName", object, m_priorsPatientName)
        || UIViewController::setOutlet(name, object);
}

bool PriorsDialog::performAction(const QString &selector, UIObject *sender)
{
    if (selector != QLatin1String("closeButtonPressed:"))
        return UIViewController::performAction(selector, sender);
    closeButtonPressed(sender);
    return true;
}

// The panel starts parked out of sight below every screen.
void PriorsDialog::viewDidLoad()
{
    UIViewController::viewDidLoad();
    CGRect frame = view()->frame();
    frame.moveTop(kParkedY);
    view()->setFrame(frame);
}

void PriorsDialog::updateImageViewer(ImageViewer *)
{
    auto viewer = PriorsViewerLink::current();
    view(); // the table view comes from the interface file
    m_tableController->setTable(
        m_seriesTable, sharedAs<PriorsDialog>(), viewer ? viewer->connection() : nullptr);
}

void PriorsDialog::loadSeriesForPatient(
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection)
{
    m_tableController->loadSeriesForPatient(patient, connection);
}

void PriorsDialog::togglePriorsList()
{
    showPriorsList(!m_priorsOpen);
}

void PriorsDialog::showPriorsList(bool open)
{
    // Both flags are set before anything is drawn: placePriorsView picks the position from
    // m_priorsOpen, and the table reports no rows while m_priorsVisible is false.
    m_priorsOpen = open;
    m_priorsVisible = open;
    placePriorsView();
    if (open) {
        if (m_actIndicator) {
            m_actIndicator->setHidden(false);
            m_actIndicator->startAnimating();
        }
        // With a finished fetch the rows appear while the panel still slides, and the indicator
        // runs until the slide ends. Otherwise priorsFetchComplete fills the table.
        if (m_priorsFetched) {
            m_tableController->resetLastSelectedCell();
            showTable();
        }
        return;
    }
    if (m_tableController->downloadsStoppedOnShow())
        if (auto viewer = PriorsViewerLink::current()) viewer->findImagesToDownload();
}

void PriorsDialog::placePriorsView()
{
    auto viewer = PriorsViewerLink::current();
    if (!viewer) return;
    UIView::beginAnimations();
    UIView::setAnimationDuration(kSlideDuration);
    if (m_priorsOpen) {
        // Only an opening slide reports its end, and the weak pointer keeps the animation from
        // holding the panel alive.
        std::weak_ptr<PriorsDialog> weak = sharedAs<PriorsDialog>();
        UIView::setAnimationDidStopCallback([weak](const QString &id, bool finished, void *context) {
            if (auto self = weak.lock()) self->dialogAnimationDidStop(id, finished, context);
        });
    }
    const CGRect grid = viewer->gridFrame();
    const double top = m_priorsOpen ? std::trunc(viewer->toolbarHeight()) : kParkedY;
    // A grid of 1000 by 800 gives a panel of about 750 by 600, inset by 125 and 100, an eighth on
    // each side. A grid 320 wide gives a panel 300 wide with margins of 10. Closing keeps the size
    // and changes only the top.
    if (grid.width() > 500)
        view()->setFrame(CGRect(
            grid.width() * 0.125, top + grid.height() * 0.125, grid.width() / 1.333, grid.height() / 1.333));
    else
        view()->setFrame(CGRect(10, top + 10, grid.width() - 20, grid.height() - 20));
    UIView::commitAnimations();
}

void PriorsDialog::dialogAnimationDidStop(const QString &, bool, void *)
{
    m_priorsVisible = true;
    // A fetch that ended without a tree has nothing more to wait for either.
    if (m_tableController->seriesTree() || !m_tableController->isFetching()) stopIndicator();
    if (!m_tableController->seriesTree()) return;
    // buildList does nothing if the rows were already loaded, so a list filled during the slide is
    // not loaded twice.
    m_tableController->buildList();
    m_tableController->loadThumbnails();
}

void PriorsDialog::showTable()
{
    if (m_seriesTable) {
        m_seriesTable->setDelegate(m_tableController);
        m_seriesTable->setDataSource(m_tableController);
    }
    m_tableController->rebuildList();
}

void PriorsDialog::closeButtonPressed(UIObject *)
{
    // Closing goes through the viewer's toggle, so without a current viewer the button has no
    // effect.
    if (auto viewer = PriorsViewerLink::current()) viewer->togglePriors();
}

void PriorsDialog::priorsFetchComplete(const std::shared_ptr<Patient> &tree)
{
    if (m_priorsPatientName)
        m_priorsPatientName->setText(PriorsTable::hostTitle(tree, m_tableController->connection()));
    // The result is noted even while the panel is closed; the next opening sees the flag and shows
    // the table then.
    m_priorsFetched = true;
    if (!m_priorsOpen) return;
    stopIndicator();
    showTable();
}

void PriorsDialog::priorsFetchFailed()
{
    // m_priorsFetched stays as it was, so a list from an earlier fetch can still be shown.
    stopIndicator();
}

void PriorsDialog::selectedStudy(const std::shared_ptr<Study> &study)
{
    if (auto viewer = PriorsViewerLink::current()) viewer->priorStudySelected(study);
}

void PriorsDialog::selectedSeries(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study)
{
    if (auto viewer = PriorsViewerLink::current()) viewer->priorSeriesSelected(series, study);
}

void PriorsDialog::stopIndicator()
{
    if (!m_actIndicator) return;
    m_actIndicator->stopAnimating();
    m_actIndicator->setHidden(true);
}
