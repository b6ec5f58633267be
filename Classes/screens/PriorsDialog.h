// The priors panel of the large device: a view inside the viewer's own view,
// parked below the screen, that slides over the image grid when opened and
// back when closed, and stays open while the user picks studies and series.
#pragma once

#include "Platform/UI/UIViewController.h"
#include "PriorsTableDelegate.h"

class Connection;
class ImageViewer;
class PriorsTable;
class UIActivityIndicatorView;
class UILabel;
class UITableView;

class PriorsDialog : public UIViewController, public PriorsTableDelegate
{
public:
    static constexpr double kParkedY = 2000;
    static constexpr double kSlideDuration = 0.5;

    PriorsDialog();

    UIActivityIndicatorView *actIndicator() const { return m_actIndicator.get(); }
    const std::shared_ptr<UITableView> &seriesTable() const { return m_seriesTable; }
    UILabel *priorsPatientName() const { return m_priorsPatientName.get(); }
    bool priorsFetched() const { return m_priorsFetched; }
    bool priorsOpen() const { return m_priorsOpen; }
    bool priorsVisible() const override { return m_priorsVisible; }
    const std::shared_ptr<PriorsTable> &tableController() const { return m_tableController; }

    // The argument is not used: the table is bound to the current viewer's workstation.
    void updateImageViewer(ImageViewer *viewer);
    void loadSeriesForPatient(
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection);
    void togglePriorsList();
    void showPriorsList(bool open);
    void placePriorsView();
    void dialogAnimationDidStop(const QString &animationId, bool finished, void *context);
    void showTable();
    void closeButtonPressed(UIObject *sender);

    void priorsFetchComplete(const std::shared_ptr<Patient> &tree) override;
    void priorsFetchFailed() override;
    void selectedStudy(const std::shared_ptr<Study> &study) override;
    void selectedSeries(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study) override;

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return false; }
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;
    bool performAction(const QString &selector, UIObject *sender) override;

private:
    void stopIndicator();

    std::shared_ptr<UIActivityIndicatorView> m_actIndicator;
    std::shared_ptr<UITableView> m_seriesTable;
    std::shared_ptr<UILabel> m_priorsPatientName;
    bool m_priorsFetched = false;
    bool m_priorsOpen = false;
    bool m_priorsVisible = false;
    std::shared_ptr<PriorsTable> m_tableController;
};
