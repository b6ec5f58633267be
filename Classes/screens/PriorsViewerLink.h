// How the priors panel, screen and table reach the viewer that shows them:
// the viewer most recently made (none once it is gone), and the few things
// the priors ask of it.
#pragma once

#include "Platform/UI/UITypes.h"

#include <memory>

class Connection;
class Series;
class Study;

class PriorsViewerLink
{
public:
    virtual ~PriorsViewerLink() = default;

    // The viewer's workstation.
    virtual std::shared_ptr<Connection> connection() const = 0;
    // The frame of the image grid and the height of the top toolbar, which
    // place the panel.
    virtual CGRect gridFrame() const = 0;
    virtual double toolbarHeight() const = 0;

    virtual void priorStudySelected(const std::shared_ptr<Study> &study) = 0;
    virtual void priorSeriesSelected(
        const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study)
        = 0;
    // Opens or closes the priors (the panel's close button).
    virtual void togglePriors() = 0;
    // Plans the viewer's next image request (resumes downloads paused for the priors).
    virtual void findImagesToDownload() = 0;

    // The current viewer, or none. Main thread only.
    static std::shared_ptr<PriorsViewerLink> current();
    // A stand-in that takes the viewer's place (tests); none gives the real viewer back.
    static void setCurrent(const std::shared_ptr<PriorsViewerLink> &viewer);
};
