// The search form of the patient list: a name, an accession number, a time
// range and a modality, handed to the list, which builds the query.
#pragma once

#include "Platform/UI/UITextFieldDelegate.h"
#include "Platform/UI/UIViewController.h"

#include <QDateTime>
#include <QStringList>
#include <memory>
#include <optional>

class StudySearchView;
class TabStripView;
class UIScrollView;
class UITextField;

// Receives the form's values once per search. The default body is empty, so an implementer may
// leave it out. Modality and start date come without a value when their first tab is chosen; the
// texts come as typed and may be empty.
class StudySearchViewDelegate
{
public:
    virtual ~StudySearchViewDelegate() = default;
    virtual void studySearchViewPatientNameAccessionNumberModalityStartDate(StudySearchView *,
        const QString & /*patientName*/, const QString & /*accessionNumber*/,
        const std::optional<QString> & /*modality*/, const std::optional<QDateTime> & /*startDate*/)
    {
    }
};

class StudySearchView : public UIViewController, public UITextFieldDelegate
{
public:
    StudySearchView(); // layout from the interface file "StudySearchView"
    ~StudySearchView() override;

    // Both lists are in tab order, and a position in the time list is the index hoursForTimeRange
    // expects.
    static QStringList timeRangeTitles();
    static QStringList modalityTitles();
    // Hours before now of each time range; 0 for "Any time".
    static int hoursForTimeRange(int index);

    // Null once the delegate is gone. Hold the returned pointer for as long as the delegate is
    // used.
    std::shared_ptr<StudySearchViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<StudySearchViewDelegate> &delegate) { m_delegate = delegate; }

    UITextField *patientName() const { return m_patientName.get(); }
    UITextField *accessionNumber() const { return m_accessionNumber.get(); }
    UIScrollView *scrollView() const { return m_scrollView.get(); }
    TabStripView *dateTabBar() const { return m_dateTabBar.get(); }
    TabStripView *modalityTabBar() const { return m_modalityTabBar.get(); }

    // Reports to the delegate and then leaves the form; with no delegate it does neither.
    void searchButtonTouched(UIObject *sender);
    void cancelButtonTouched(UIObject *sender);
    void goBack();

    void textFieldDidBeginEditing(UITextField *textField) override;
    void textFieldDidEndEditing(UITextField *textField) override;
    bool textFieldShouldReturn(UITextField *textField) override;

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return true; }
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;
    bool performAction(const QString &selector, UIObject *sender) override;

private:
    void layOutSmallForm();

    // The outlets are bound by name in setOutlet and stay null when the layout lacks them, so the
    // code tests them before reading or placing them.
    std::shared_ptr<UITextField> m_patientName;
    std::shared_ptr<UITextField> m_accessionNumber;
    std::shared_ptr<UIScrollView> m_scrollView;
    std::shared_ptr<UIView> m_fieldsForm;
    std::shared_ptr<UIView> m_buttonsForm;
    // The strips are made in viewDidLoad, not bound as outlets, and are null until then. A search
    // treats a null strip as no choice.
    std::shared_ptr<TabStripView> m_dateTabBar;
    std::shared_ptr<TabStripView> m_modalityTabBar;
    // Weak, so the form does not keep its delegate alive; someone else must own it through a
    // shared pointer.
    std::weak_ptr<StudySearchViewDelegate> m_delegate;
};
