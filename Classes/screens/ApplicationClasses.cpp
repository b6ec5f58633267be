/*
 * Enters the application's own classes in the platform's class registry, each under a text name,
 * so that they can be found by that name at run time. It also runs two install steps, one among
 * the registrations and one after them. Everything happens in a single call with no result, which
 * has to come before the first lookup of any of these names.
 */
#include "ApplicationClasses.h"

#include "AddConnectionView.h"
#include "BaseCell.h"
#include "Classes/core/TavroAppDelegate.h"
#include "Classes/core/TavroTabBarController.h"
#include "Classes/transfer/FillerBarView.h"
#include "Classes/transfer/ModalDownloadView.h"
#include "Classes/viewer/ImageViewer.h"
#include "Classes/viewer/ImageViewerNavController.h"
#include "Classes/viewer/ImageZoomView.h"
#include "Classes/viewer/SeriesInfoView.h"
#include "Classes/viewer/SeriesViewport.h"
#include "CollapsibleTabView.h"
#include "ConnectionCell.h"
#include "ConnectionsListView.h"
#include "ConnectionsMainView.h"
#include "CreatePinView.h"
#include "FavoritesMainView.h"
#include "LoginNavigationController.h"
#include "MainBackgroundView.h"
#include "MainNavigationController.h"
#include "MainTabController.h"
#include "MetalButton.h"
#include "NewUserView.h"
#include "PasswordBox.h"
#include "PatientCell.h"
#include "PinEntryView.h"
#include "Platform/UI/UIClassRegistry.h"
#include "PriorBottom.h"
#include "PriorTop.h"
#include "PriorsCell.h"
#include "PriorsDialog.h"
#include "PriorsViewController.h"
#include "PriorsViewerHost.h"
#include "RoundedBoxView.h"
#include "SeriesCell.h"
#include "SeriesListView.h"
#include "SettingsViewController.h"
#include "SettingsViewNavController.h"
#include "StudiesListView.h"
#include "StudySearchView.h"
#include "StudyThumbnailView.h"

namespace ApplicationClasses
{

// The template argument gives the type and the string gives the name, and the compiler does not
// compare them. Renaming a class therefore means changing both by hand, along with whatever refers
// to the old name. In every entry here the two are spelled alike. A new class needs its header
// included above and an entry of its own.
void registerAll()
{
    UIClassRegistry::registerClass<TavroAppDelegate>(QStringLiteral("TavroAppDelegate"));
    // Registered apart from the platform's tab bar controller, because only this subclass turns to
    // every orientation; whatever is to rotate that way has to ask for this name.
    UIClassRegistry::registerClass<TavroTabBarController>(QStringLiteral("TavroTabBarController"));
    UIClassRegistry::registerClass<MainNavigationController>(QStringLiteral("MainNavigationController"));
    UIClassRegistry::registerClass<MainTabController>(QStringLiteral("MainTabController"));
    UIClassRegistry::registerClass<BaseCell>(QStringLiteral("BaseCell"));
    UIClassRegistry::registerClass<MainBackgroundView>(QStringLiteral("MainBackgroundView"));
    UIClassRegistry::registerClass<MetalButton>(QStringLiteral("MetalButton"));
    UIClassRegistry::registerClass<CollapsibleTabView>(QStringLiteral("CollapsibleTabView"));
    UIClassRegistry::registerClass<NewUserView>(QStringLiteral("NewUserView"));
    UIClassRegistry::registerClass<CreatePinView>(QStringLiteral("CreatePinView"));
    UIClassRegistry::registerClass<PinEntryView>(QStringLiteral("PinEntryView"));
    UIClassRegistry::registerClass<PasswordBox>(QStringLiteral("PasswordBox"));
    UIClassRegistry::registerClass<LoginNavigationController>(QStringLiteral("LoginNavigationController"));
    UIClassRegistry::registerClass<ConnectionCell>(QStringLiteral("ConnectionCell"));
    UIClassRegistry::registerClass<ConnectionsListView>(QStringLiteral("ConnectionsListView"));
    UIClassRegistry::registerClass<ConnectionsMainView>(QStringLiteral("ConnectionsMainView"));
    // The same text appears twice more in this class's constructor, as the argument to
    // UIViewController and to setClassName, so a new name has to be changed in all three places.
    UIClassRegistry::registerClass<AddConnectionView>(QStringLiteral("AddConnectionView"));
    UIClassRegistry::registerClass<RoundedBoxView>(QStringLiteral("RoundedBoxView"));
    UIClassRegistry::registerClass<SettingsViewController>(QStringLiteral("SettingsViewController"));
    UIClassRegistry::registerClass<SettingsViewNavController>(QStringLiteral("SettingsViewNavController"));
    UIClassRegistry::registerClass<StudiesListView>(QStringLiteral("StudiesListView"));
    UIClassRegistry::registerClass<PatientCell>(QStringLiteral("PatientCell"));
    UIClassRegistry::registerClass<StudyThumbnailView>(QStringLiteral("StudyThumbnailView"));
    UIClassRegistry::registerClass<StudySearchView>(QStringLiteral("StudySearchView"));
    UIClassRegistry::registerClass<FavoritesMainView>(QStringLiteral("FavoritesMainView"));
    UIClassRegistry::registerClass<PriorTop>(QStringLiteral("PriorTop"));
    UIClassRegistry::registerClass<PriorsCell>(QStringLiteral("PriorsCell"));
    UIClassRegistry::registerClass<PriorBottom>(QStringLiteral("PriorBottom"));
    UIClassRegistry::registerClass<PriorsDialog>(QStringLiteral("PriorsDialog"));
    UIClassRegistry::registerClass<PriorsViewController>(QStringLiteral("PriorsViewController"));
    UIClassRegistry::registerClass<ImageViewer>(QStringLiteral("ImageViewer"));
    UIClassRegistry::registerClass<ImageViewerNavController>(QStringLiteral("ImageViewerNavController"));
    UIClassRegistry::registerClass<ImageZoomView>(QStringLiteral("ImageZoomView"));
    UIClassRegistry::registerClass<SeriesInfoView>(QStringLiteral("SeriesInfoView"));
    UIClassRegistry::registerClass<SeriesViewport>(QStringLiteral("SeriesViewport"));
    // An install step and not a registration. It runs after the image viewer and viewport classes
    // are registered but before the series list and its cell, so a change to it cannot count on
    // those later names being present.
    PriorsViewerHost::install();
    UIClassRegistry::registerClass<SeriesListView>(QStringLiteral("SeriesListView"));
    UIClassRegistry::registerClass<SeriesCell>(QStringLiteral("SeriesCell"));
    UIClassRegistry::registerClass<ModalDownloadView>(QStringLiteral("ModalDownloadView"));
    UIClassRegistry::registerClass<FillerBarView>(QStringLiteral("FillerBarView"));
    // Runs last, when every class above is already registered, so it may rely on all of their
    // names. An entry added below it would lose that, so new registrations belong above this call.
    OrientationPatch::install();
}

} // namespace ApplicationClasses
