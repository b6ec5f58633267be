// What the host of the priors list (the panel or the pushed screen) does for
// its table: says whether the list is on screen, hears when a fetch ended,
// and passes the user's choice on to the viewer.
#pragma once

#include <memory>

class Patient;
class Series;
class Study;

class PriorsTableDelegate
{
public:
    virtual ~PriorsTableDelegate() = default;
    // While false the list has no rows and fetches no thumbnails.
    virtual bool priorsVisible() const = 0;
    // A fetch ended with this tree (none: the patient has no priors there).
    virtual void priorsFetchComplete(const std::shared_ptr<Patient> &tree) = 0;
    // A fetch ended without a usable answer (the reply did not open, or none
    // came in time): the list stays as it was and the host stops waiting.
    virtual void priorsFetchFailed() = 0;
    virtual void selectedStudy(const std::shared_ptr<Study> &study) = 0;
    // The series travels with the study that holds it in the tree, so the
    // viewer never has to guess it.
    virtual void selectedSeries(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study)
        = 0;
};
