/*
 * Makes a favorites-only patient list the root controller when the interface file is loaded, and
 * tints the bar once the view loads.
 */
#include "FavoritesMainView.h"

#include "MainNavigationController.h"
#include "StudiesListView.h"

FavoritesMainView::FavoritesMainView()
{
    setClassName(QStringLiteral("FavoritesMainView"));
}

void FavoritesMainView::awakeFromNib()
{
    UINavigationController::awakeFromNib();
    m_studiesListView = std::make_shared<StudiesListView>();
    // The mode is set before the list joins the stack, so it is in place when the list is shown.
    m_studiesListView->setShowFavoritesOnly(true);
    m_studiesListView->setTitle(QStringLiteral("Downloaded"));
    m_studiesListView->navigationItem()->setLeftBarButtonItem(nullptr);
    m_studiesListView->navigationItem()->setBackBarButtonItem(nullptr);
    setViewControllers({ m_studiesListView }, false);
}

void FavoritesMainView::viewDidLoad()
{
    UINavigationController::viewDidLoad();
    navigationBar()->setTintColor(MainNavigationController::tintColor());
}
