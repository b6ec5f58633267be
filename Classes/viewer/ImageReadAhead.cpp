#include "ImageReadAhead.h"

#include "Classes/transfer/OrbiskImage.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Classes/transfer/PinProvider.h"
#include "Platform/Foundation/ThreadAnnotations.h"
#include "ViewportPicture.h"

#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace
{
// Reads of every viewport share a few threads of their own, so paging never
// waits behind the levelling work of the global pool.
QThreadPool &readPool()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 3));
        return true;
    }();
    Q_UNUSED(sized);
    return pool;
}
} // namespace

// Shared with the reads under way, which outlive neither their own images nor
// this state; a read whose generation is past stores nothing.
struct ImageReadAhead::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    quint64 generation = 0;
    QString seriesUid, jid;
    std::map<qint32, Image> ready;
    std::set<qint32> reading;

    // Whether a read started in generation is still wanted.
    static bool current(const std::weak_ptr<State> &weak, quint64 generation)
    {
        auto state = weak.lock();
        if (!state) return false;
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->generation == generation;
    }

    // One read on a worker thread: the file, and its picture as the viewport
    // shows its images now. The image is the worker's alone until it is stored.
    static void read(const std::weak_ptr<State> &weak, quint64 generation, qint32 index, const QString &path,
        const QString &pin, const QString &seriesUid, const Preparation &preparation)
    {
        if (!current(weak, generation)) return; // dropped before it began
        auto image = OrbiskImageManager::readOrbiskImageFile(path, pin);
        // Only a whole, decoded image of this series and index is kept.
        if (image
            && (image->imageIndex() != index || image->seriesId() != seriesUid || !image->imageDataPtr()))
            image.reset();
        std::shared_ptr<ViewportPicture> picture;
        if (image && current(weak, generation)) {
            image->adjustLUT(preparation.windowWidthOffset, preparation.windowCenterOffset);
            picture = ViewportPicture::make(image, preparation.placement);
        }
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->generation != generation) return;
        state->reading.erase(index);
        if (image) state->ready[index] = Image { std::move(image), std::move(picture) };
        state->changed.notify_all();
    }

    void dropAllLocked()
    {
        ++generation;
        ready.clear();
        reading.clear();
        changed.notify_all();
    }
};

ImageReadAhead::ImageReadAhead()
    : m_state(std::make_shared<State>())
{
}

ImageReadAhead::~ImageReadAhead()
{
    clear();
}

ImageReadAhead::Image ImageReadAhead::take(qint32 index, const QString &seriesUid, const QString &jid)
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    if (m_state->seriesUid != seriesUid || m_state->jid != jid) return {};
    const quint64 generation = m_state->generation;
    m_state->changed.wait(
        lock, [&] { return m_state->generation != generation || m_state->reading.count(index) == 0; });
    if (m_state->generation != generation) return {};
    auto found = m_state->ready.find(index);
    if (found == m_state->ready.end()) return {};
    Image image = std::move(found->second);
    m_state->ready.erase(found);
    lock.unlock();
    // The file may have left the cache since it was read; then it is not shown.
    if (!OrbiskImageManager::sharedInstance().orbiskImageIsCached(index, seriesUid, jid, false)) return {};
    return image;
}

void ImageReadAhead::aim(qint32 index, int direction, qint32 imageCount, const QString &seriesUid,
    const QString &jid, const Preparation &preparation)
{
    auto &manager = OrbiskImageManager::sharedInstance();
    const auto pin = PinProvider::userPin();
    if (!pin || imageCount <= 0 || seriesUid.isEmpty()) return;
    direction = direction < 0 ? -1 : 1;
    const qint32 low = std::max(0, direction > 0 ? index - kBehind : index - kAhead);
    const qint32 high = std::min(imageCount - 1, direction > 0 ? index + kAhead : index + kBehind);

    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->seriesUid != seriesUid || m_state->jid != jid) {
        m_state->dropAllLocked();
        m_state->seriesUid = seriesUid;
        m_state->jid = jid;
    }
    for (auto it = m_state->ready.begin(); it != m_state->ready.end();)
        it = it->first < low || it->first > high ? m_state->ready.erase(it) : std::next(it);
    // Nearest first, in the direction of travel.
    for (qint32 step = 1; step <= kAhead; ++step) {
        const qint32 i = index + direction * step;
        if (i < low || i > high) break;
        if (m_state->ready.count(i) || m_state->reading.count(i)) continue;
        auto path = manager.getOrbiskImageCacheFilename(i, seriesUid, jid, false, false);
        if (!path || !manager.orbiskImageIsCached(i, seriesUid, jid, false)) continue;
        m_state->reading.insert(i);
        std::weak_ptr<State> weak = m_state;
        const quint64 generation = m_state->generation;
        // Qt's pool hands the task over through locks ThreadSanitizer cannot see.
        static const char handOver = 0;
        QRunnable *task
            = QRunnable::create([weak, generation, i, path = *path, pin = *pin, seriesUid, preparation] {
                  TAVRO_HAPPENS_AFTER(&handOver);
                  State::read(weak, generation, i, path, pin, seriesUid, preparation);
              });
        TAVRO_HAPPENS_BEFORE(&handOver);
        readPool().start(task);
    }
}

void ImageReadAhead::forget(qint32 index)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // A read of the old file may be under way: everything starts again.
    if (m_state->ready.count(index) || m_state->reading.count(index)) m_state->dropAllLocked();
}

void ImageReadAhead::clear()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->dropAllLocked();
}

int ImageReadAhead::size() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return int(m_state->ready.size() + m_state->reading.size());
}
