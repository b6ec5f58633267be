/*
 * Screen that hosts the priors list, leaving rows and fetching to the table controller it owns.
 * The controller is first bound to this screen and the viewer's workstation, and later answers
 * through the fetch callbacks. A tree that arrives while the screen is open is built at once; one
 * that was there before is hooked up in viewWillAppear and filled in viewDidAppear. A choice goes
 * to the current viewer, then the screen pops itself.
 */
#include "PriorsViewController.h"

#include "Platform/UI/UIActivityIndicatorView.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UITableView.h"
#include "PriorsTable.h"
#include "PriorsViewerLink.h"

PriorsViewController::PriorsViewController()
    : UIViewController(QStringLiteral("PriorsViewController"))
    , m_tableController(std::make_shared<PriorsTable>())
{
    setClassName(QStringLiteral("PriorsViewController"));
}

bool PriorsViewController::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    return bindOutlet(name, "actIndicator", object, m_actIndicator)
        || bindOutlet(name, "seriesTable", object, m_seriesTable)
        || UIViewController::setOutlet(name, object);
}

void PriorsViewController::updateImageViewer(ImageViewer *)
{
    udpateTableController();
}

void PriorsViewController::udpateTableController()
{
    auto viewer = PriorsViewerLink::current();
    view(); // the table view comes from the interface file
    // The controller keeps its host only weakly, so owning it from here makes no cycle. With no
    // current viewer it is bound to a null connection.
    m_tableController->setTable(
        m_seriesTable, sharedAs<PriorsViewController>(), viewer ? viewer->connection() : nullptr);
}

void PriorsViewController::loadSeriesForPatient(
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection)
{
    m_tableController->loadSeriesForPatient(patient, connection);
}

void PriorsViewController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    // Set before the push animation ends, so a reply arriving during it is already shown;
    // m_priorsVisible follows only in viewDidAppear.
    m_priorsOpen = true;
    if (navigationController()) navigationController()->setNavigationBarHidden(false, true);
    startIndicator();
    // Without a tree the indicator keeps turning until a fetch callback or viewDidAppear stops it.
    if (!m_tableController->seriesTree()) return;
    m_tableController->resetLastSelectedCell();
    showTable();
}

void PriorsViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    m_priorsVisible = true;
    // A fetch that ended without a tree has nothing more to wait for either.
    if (m_tableController->seriesTree() || !m_tableController->isFetching()) stopIndicator();
    if (!m_tableController->seriesTree()) return;
    // Both calls must come after m_priorsVisible is set, because the list has no rows and fetches
    // no thumbnails while priorsVisible() is false.
    m_tableController->rebuildList();
    m_tableController->loadThumbnails();
}

void PriorsViewController::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    m_priorsVisible = false;
    m_priorsOpen = false;
    if (m_tableController->downloadsStoppedOnShow())
        if (auto viewer = PriorsViewerLink::current()) viewer->findImagesToDownload();
}

void PriorsViewController::showTable()
{
    if (!m_seriesTable) return;
    m_seriesTable->setDelegate(m_tableController);
    m_seriesTable->setDataSource(m_tableController);
    m_tableController->setSeriesTable(m_seriesTable);
}

void PriorsViewController::priorsFetchComplete(const std::shared_ptr<Patient> &tree)
{
    setTitle(PriorsTable::hostTitle(tree, m_tableController->connection()));
    m_priorsFetched = true;
    // With the screen closed only the title and the fetched flag change; viewWillAppear attaches
    // the table later if the controller holds a tree.
    if (!m_priorsOpen) return;
    stopIndicator();
    showTable();
    m_tableController->buildList();
}

void PriorsViewController::priorsFetchFailed()
{
    stopIndicator();
}

void PriorsViewController::selectedStudy(const std::shared_ptr<Study> &study)
{
    // The viewer hears the choice before the pop, so any findImagesToDownload from
    // viewWillDisappear runs after the selection.
    if (auto viewer = PriorsViewerLink::current()) viewer->priorStudySelected(study);
    leave();
}

void PriorsViewController::selectedSeries(
    const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study)
{
    if (auto viewer = PriorsViewerLink::current()) viewer->priorSeriesSelected(series, study);
    leave();
}

void PriorsViewController::leave()
{
    // Pops only while this screen is on top; otherwise the call would remove another screen, for
    // instance on a second choice after the pop.
    if (auto navigation = navigationController(); navigation && navigation->topViewController().get() == this)
        navigation->popViewControllerAnimated(true);
}

void PriorsViewController::didReceiveMemoryWarning()
{
    UIViewController::didReceiveMemoryWarning();
    m_tableController->rebuildList();
}

void PriorsViewController::startIndicator()
{
    if (!m_actIndicator) return;
    m_actIndicator->setHidden(false);
    m_actIndicator->startAnimating();
}

void PriorsViewController::stopIndicator()
{
    if (!m_actIndicator) return;
    m_actIndicator->stopAnimating();
    m_actIndicator->setHidden(true);
}
