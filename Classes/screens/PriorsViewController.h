// The priors screen of the small device: pushed by the viewer on its
// navigation stack, titled with the patient's name, and popped as soon as a
// study or series is chosen.
#pragma once

#include "Platform/UI/UIViewController.h"
#include "PriorsTableDelegate.h"

class Connection;
class ImageViewer;
class PriorsTable;
class UIActivityIndicatorView;
class UITableView;

class PriorsViewController : public UIViewController, public PriorsTableDelegate
{
public:
    PriorsViewController();

    UIActivityIndicatorView *actIndicator() const { return m_actIndicator.get(); }
    const std::shared_ptr<UITableView> &seriesTable() const { return m_seriesTable; }
    bool priorsFetched() const { return m_priorsFetched; }
    bool priorsOpen() const { return m_priorsOpen; }
    bool priorsVisible() const override { return m_priorsVisible; }
    const std::shared_ptr<PriorsTable> &tableController() const { return m_tableController; }

    // Both bind the table to this screen and the current viewer's workstation:
    // the first when the viewer loads a series, the second (spelled so) just
    // before the viewer pushes the screen.
    void updateImageViewer(ImageViewer *viewer);
    void udpateTableController();
    void loadSeriesForPatient(
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection);
    void showTable();

    void priorsFetchComplete(const std::shared_ptr<Patient> &tree) override;
    void priorsFetchFailed() override;
    void selectedStudy(const std::shared_ptr<Study> &study) override;
    void selectedSeries(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study) override;

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;

private:
    void startIndicator();
    void stopIndicator();
    void leave();

    std::shared_ptr<UIActivityIndicatorView> m_actIndicator;
    std::shared_ptr<UITableView> m_seriesTable;
    bool m_priorsFetched = false;
    bool m_priorsOpen = false;
    bool m_priorsVisible = false;
    std::shared_ptr<PriorsTable> m_tableController;
};
