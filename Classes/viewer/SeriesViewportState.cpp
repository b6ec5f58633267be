/*
 * Null-tolerant reads of the viewport's series and workstation: with neither set they give empty
 * strings and zero images.
 */
#include "SeriesViewportState.h"

#include "Classes/core/Connection.h"
#include "Classes/core/Series.h"

QString SeriesViewportState::seriesUid() const
{
    return series ? series->uid().value_or(QString()) : QString();
}

QString SeriesViewportState::connectionJid() const
{
    return connection ? connection->jabberID().value_or(QString()) : QString();
}

qint32 SeriesViewportState::imageCount() const
{
    // A negative count reads as 0.
    return series ? std::max<qint32>(0, series->imageCount()) : 0;
}
