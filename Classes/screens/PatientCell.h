// One row of the patient list: the patient's name and id over a strip in
// which each study is a page. The row pages the strip itself (snap to the
// nearest page, one further on a fast drag) and keeps the page on the patient.
#pragma once

#include "Platform/UI/UIScrollViewDelegate.h"
#include "Platform/UI/UITableViewCell.h"

#include <map>
#include <memory>

class Patient;
class PatientCell;
class Study;
class StudyThumbnailView;
class UIButton;
class UILabel;
class UIScrollView;

class PatientCellDelegate
{
public:
    virtual ~PatientCellDelegate() = default;
    virtual void patientCellDidSelectStudy(PatientCell *, const std::shared_ptr<Study> &) { }
};

class PatientCell : public UITableViewCell, public UIScrollViewDelegate
{
public:
    static constexpr float kFastDragSpeed = 1000.0f; // points per second
    // Page views made on either side of the page in view; the others wait
    // until they scroll into view, so a patient with thousands of studies
    // costs a few views.
    static constexpr int kPagesAround = 1;

    struct Geometry {
        double pageWidth;
        double studyViewOffset;
    };
    // The page width and overlap for the device and orientation.
    static Geometry geometry(bool isPad, bool portrait);
    static Geometry currentGeometry();
    static double studyViewOffset();
    // The page a drag that ends at x selects (step w, velocity v, count pages).
    static int pageForDragEnd(double x, double w, float velocity, int count);

    PatientCell();
    ~PatientCell() override;

    void loadPatient(const std::shared_ptr<Patient> &patient);
    void updateStudyThumbnailSizes();
    // Slides the strip to that page (kept within the studies) and keeps it on
    // the patient, as a finished drag does; a sideways wheel turns pages so.
    void showStudyPage(int page);

    std::shared_ptr<Patient> patient() const { return m_patient; }
    void setPatient(const std::shared_ptr<Patient> &patient) { m_patient = patient; }
    std::shared_ptr<PatientCellDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<PatientCellDelegate> &delegate) { m_delegate = delegate; }
    int studyCount() const { return m_studyCount; }
    float thumbnailViewWidth() const { return m_thumbnailViewWidth; }

    UILabel *patientName() const { return m_patientName.get(); }
    UIButton *leftButton() const { return m_leftButton.get(); }
    UIButton *rightButton() const { return m_rightButton.get(); }
    UIScrollView *studyScrollView() const { return m_studyScrollView.get(); }
    // The page views that exist now, by study index.
    const std::map<int, std::shared_ptr<StudyThumbnailView>> &studyViews() const { return m_studyViews; }

    void scrollViewWillBeginDragging(UIScrollView *scrollView) override;
    void scrollViewDidEndDraggingWillDecelerate(UIScrollView *scrollView, bool decelerate) override;
    void scrollViewWillBeginDecelerating(UIScrollView *scrollView) override;
    void scrollViewDidScroll(UIScrollView *scrollView) override;

    void studySelectButtonDown(UIObject *sender);
    void studySelectButtonUp(UIObject *sender);

    void awakeFromNib() override;
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;
    bool performAction(const QString &selector, UIObject *sender) override;

private:
    void removePages();
    void layOutPages();
    void ensurePagesInView();
    CGRect pageFrame(int index) const;

    std::shared_ptr<UILabel> m_patientName;
    std::shared_ptr<UIButton> m_leftButton;
    std::shared_ptr<UIButton> m_rightButton;
    std::shared_ptr<UIScrollView> m_studyScrollView;
    std::shared_ptr<Patient> m_patient;
    std::map<int, std::shared_ptr<StudyThumbnailView>> m_studyViews;
    int m_studyCount = 0;
    std::weak_ptr<PatientCellDelegate> m_delegate;
    float m_thumbnailViewWidth = 0;
    double m_pageWidth = 0;
    double m_dragStartTime = 0;
    float m_dragStartX = 0;
    int m_targetPage = 0;
};
