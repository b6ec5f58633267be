// What one viewport shows and how: the series with its study, patient and
// workstation, the index of the image shown, and the window offsets the user
// dragged in, added to the received window of every image of the series.
#pragma once

#include <QtGlobal>
#include <memory>

class Connection;
class Patient;
class Series;
class Study;

class SeriesViewportState
{
public:
    std::shared_ptr<Series> series;
    std::shared_ptr<Study> study;
    std::shared_ptr<Patient> patient;
    std::shared_ptr<Connection> connection;
    qint32 currentImageIndex = 0;
    double windowCenterOffset = 0.0;
    double windowWidthOffset = 0.0;

    // The series' uid and the workstation's JID; empty when either is missing.
    QString seriesUid() const;
    QString connectionJid() const;
    qint32 imageCount() const;
};
