// The navigation controller of the Downloaded tab: its root is a patient list
// in its saved-studies mode.
#pragma once

#include "Platform/UI/UINavigationController.h"

class StudiesListView;

class FavoritesMainView : public UINavigationController
{
public:
    FavoritesMainView();

    std::shared_ptr<StudiesListView> studiesListView() const { return m_studiesListView; }
    void setStudiesListView(const std::shared_ptr<StudiesListView> &list) { m_studiesListView = list; }

    void awakeFromNib() override;
    void viewDidLoad() override;

private:
    std::shared_ptr<StudiesListView> m_studiesListView;
};
