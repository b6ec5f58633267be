/*
 * Turns property changes made inside an animation block into timed tracks, and repaints the views
 * they affect until they come to rest. Blocks form a stack: setters and changes act on the
 * innermost open one, which holds its changes as pending until commit stamps a start time and
 * moves them to the running tracks. Drawing then asks for in-between values, computed from the run
 * loop's clock at each request, so ticks only request repaints and move no values. A block ends
 * through one delayed call, brought forward if its last track is taken away early.
 */
#include "UIViewAnimator.h"

#include "MainRunLoop.h"
#include "UIView.h"
#include "UIWindow.h"
#include "WindowWidget.h"

#include <QEasingCurve>
#include <cmath>
#include <set>

UIViewAnimator &UIViewAnimator::shared()
{
    static UIViewAnimator animator;
    return animator;
}

// A half turn packs as angle pi with both scales 1, so halfway from the identity is a quarter
// turn; blending the matrix entries instead would shrink the view to nothing there. The
// determinant gives sy its sign, so a mirrored view keeps its flip.
UIViewAnimator::Value UIViewAnimator::pack(const QTransform &t)
{
    // Translation, rotation and two scales, so that a half turn animates as a turn.
    double sx = std::hypot(t.m11(), t.m12());
    double angle = std::atan2(t.m12(), t.m11());
    double det = t.m11() * t.m22() - t.m12() * t.m21();
    // With sx zero the division is impossible, so sy is taken as the length of the second row.
    double sy = sx > 0 ? det / sx : std::hypot(t.m21(), t.m22());
    return { t.dx(), t.dy(), angle, sx, sy, 0 };
}

// Rebuilds the matrix in the slot order pack uses: dx, dy, angle, sx, sy. A quarter turn with
// scales 1 gives the rows (0, 1) and (-1, 0).
QTransform UIViewAnimator::unpackTransform(const Value &v)
{
    double c = std::cos(v[2]), s = std::sin(v[2]);
    // Snap the tiny residues of cos/sin at multiples of a quarter turn.
    auto snap = [](double x) { return std::fabs(x) < 1e-12 ? 0.0 : x; };
    return QTransform(snap(c * v[3]), snap(s * v[3]), snap(-s * v[4]), snap(c * v[4]), v[0], v[1]);
}

void UIViewAnimator::begin(const QString &animationId, void *context)
{
    auto block = std::make_shared<Block>();
    block->animationId = animationId;
    block->context = context;
    m_open.push_back(block);
}

void UIViewAnimator::setDuration(double seconds)
{
    // Outside a block this does nothing. Negative and non-finite times become 0, so the end time
    // computed in commit stays finite.
    if (!m_open.empty()) m_open.back()->duration = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
}

void UIViewAnimator::setDelay(double seconds)
{
    if (!m_open.empty()) m_open.back()->delay = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
}

void UIViewAnimator::setCurve(UIViewAnimationCurve curve)
{
    if (!m_open.empty()) m_open.back()->curve = curve;
}

void UIViewAnimator::setBeginsFromCurrentState(bool on)
{
    if (!m_open.empty()) m_open.back()->fromCurrentState = on;
}

void UIViewAnimator::setDidStop(DidStop callback)
{
    if (!m_open.empty()) m_open.back()->didStop = std::move(callback);
}

void UIViewAnimator::willChange(UIView *view, Property property, const Value &oldModel, const Value &newModel)
{
    // A change outside a block (or with animations off) ends a running track of that value.
    for (size_t i = 0; i < m_tracks.size(); ++i)
        if (m_tracks[i].view == view && m_tracks[i].property == property) {
            bool inBlock = !m_open.empty() && m_enabled;
            Value shown;
            bool fromCurrent = inBlock && m_open.back()->fromCurrentState;
            // The shown value must be read before removeTrack, since it is computed from that
            // track. If alpha runs from 0 to 1, shows 0.4 and is now set to 0, the new track
            // starts at 0.4 with this flag and at the old model value without it.
            if (fromCurrent && presentation(view, property, shown)) {
                removeTrack(i);
                willChangeFrom(view, property, shown, newModel);
                return;
            }
            removeTrack(i);
            break;
        }
    willChangeFrom(view, property, oldModel, newModel);
}

void UIViewAnimator::willChangeFrom(UIView *view, Property property, const Value &from, const Value &to)
{
    if (m_open.empty() || !m_enabled || from == to) return;
    auto &pending = m_open.back()->pending;
    for (auto &track : pending)
        if (track.view == view && track.property == property) {
            track.to = to; // several changes in one block animate from the first value to the last
            return;
        }
    pending.push_back(Track { view, property, from, to, nullptr });
}

void UIViewAnimator::commit()
{
    if (m_open.empty()) return;
    std::shared_ptr<Block> block = m_open.back();
    m_open.pop_back();
    MainRunLoop &loop = MainRunLoop::main();
    // Delay and duration count from the commit, not from begin.
    block->start = loop.now();
    for (auto &track : block->pending) {
        track.block = block;
        m_tracks.push_back(track);
        ++block->liveTracks;
    }
    // Each pending entry now points to the block that holds it; clearing them breaks that
    // ownership cycle so the block can be freed.
    block->pending.clear();
    // A block that recorded no change still reports its end, on a delay of 0, whatever its
    // duration.
    double total = block->liveTracks > 0 ? block->delay + block->duration : 0.0;
    // The end is always reported from the run loop, never inside commit.
    block->finishCall = loop.performAfterDelay(total, [this, block] { finish(block, !block->interrupted); });
    if (block->liveTracks > 0) startTicking();
    refreshFrame();
}

void UIViewAnimator::finish(const std::shared_ptr<Block> &block, bool finished)
{
    if (block->finishedReported) return;
    block->finishedReported = true;
    // Erases directly rather than through removeTrack, which would mark the block interrupted and
    // schedule another end. Going backwards keeps the remaining indices valid.
    for (size_t i = m_tracks.size(); i-- > 0;)
        if (m_tracks[i].block == block) m_tracks.erase(m_tracks.begin() + long(i));
    refreshFrame();
    // Runs last, when the tracks are gone and drawing is back on the model values, so the callback
    // can start a new animation of the same views.
    if (block->didStop) block->didStop(block->animationId, finished, block->context);
}

// Used when a track is replaced or its view goes away. If a block has two tracks and loses one,
// the other runs to its scheduled end, but the block reports finished as false; losing the second
// ends it early.
void UIViewAnimator::removeTrack(size_t index)
{
    std::shared_ptr<Block> block = m_tracks[index].block;
    m_tracks.erase(m_tracks.begin() + long(index));
    if (!block) return;
    block->interrupted = true;
    if (--block->liveTracks <= 0) {
        // Every value of the block was taken over: it ends now, unfinished.
        MainRunLoop::main().cancel(block->finishCall);
        block->finishCall = MainRunLoop::main().performAfterDelay(0, [this, block] { finish(block, false); });
    }
}

// Must run before the view is destroyed: tracks and shown areas hold plain pointers that
// refreshFrame dereferences. The repaint here uses only the stored widget and area.
void UIViewAnimator::forget(const UIView *view)
{
    // The view is going: where it was last drawn is drawn again without it.
    if (auto shown = m_shown.find(view); shown != m_shown.end()) {
        if (shown->second.widget) shown->second.widget->update(shown->second.area);
        m_shown.erase(shown);
    }
    for (size_t i = m_tracks.size(); i-- > 0;)
        if (m_tracks[i].view == view) removeTrack(i);
    // Pending changes are not yet counted in liveTracks, so they are simply erased.
    for (auto &block : m_open)
        for (size_t i = block->pending.size(); i-- > 0;)
            if (block->pending[i].view == view) block->pending.erase(block->pending.begin() + long(i));
}

// Gives 0 during the delay, so the start value stays on screen. With start 10, delay 0.5 and
// duration 0.2, time 10.4 gives 0, 10.6 gives x = 0.5 (eased to 0.5 by the symmetric ease-in-out
// curve), and 10.7 gives 1.
double UIViewAnimator::progress(const Block &block, double now) const
{
    double t = now - block.start - block.delay;
    if (t <= 0) return 0;
    // Also keeps a zero duration away from the division below.
    if (block.duration <= 0 || t >= block.duration) return 1;
    double x = t / block.duration;
    QEasingCurve curve(QEasingCurve::BezierSpline);
    switch (block.curve) {
    case UIViewAnimationCurveEaseInOut:
        curve.addCubicBezierSegment({ 0.42, 0 }, { 0.58, 1 }, { 1, 1 });
        break;
    case UIViewAnimationCurveEaseIn:
        curve.addCubicBezierSegment({ 0.42, 0 }, { 1, 1 }, { 1, 1 });
        break;
    case UIViewAnimationCurveEaseOut:
        curve.addCubicBezierSegment({ 0, 0 }, { 0.58, 1 }, { 1, 1 });
        break;
    case UIViewAnimationCurveLinear:
        return x;
    }
    return curve.valueForProgress(x);
}

// On false, out is left untouched and the model value applies. Unused slots are 0 at both ends and
// stay 0.
bool UIViewAnimator::presentation(const UIView *view, Property property, Value &out) const
{
    double now = MainRunLoop::main().now();
    for (const auto &track : m_tracks)
        if (track.view == view && track.property == property) {
            double p = progress(*track.block, now);
            for (size_t i = 0; i < out.size(); ++i)
                out[i] = track.from[i] + (track.to[i] - track.from[i]) * p;
            return true;
        }
    return false;
}

void UIViewAnimator::startTicking()
{
    // The flag keeps a second commit from starting a second chain of ticks beside the running one.
    if (m_ticking || MainRunLoop::main().isManualClock()) return;
    m_ticking = true;
    MainRunLoop::main().performAfterDelay(1.0 / 60.0, [this] { tick(); });
}

void UIViewAnimator::refreshFrame()
{
    // A set, so a view with several tracks is repainted once per frame.
    std::set<const UIView *> moving;
    for (const auto &track : m_tracks)
        moving.insert(track.view);
    auto shownNow = [](const UIView *view) {
        const UIWindow *owner = view->window();
        return Shown { owner ? owner->widget() : nullptr, view->drawnAreaInWindow() };
    };
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (moving.count(it->first)) {
            ++it;
            continue;
        }
        // Come to rest: its last frame's area and its final one.
        if (it->second.widget) it->second.widget->update(it->second.area);
        it->first->setNeedsDisplayInDrawnArea();
        it = m_shown.erase(it);
    }
    for (const UIView *view : moving) {
        // A view that has just begun to move gets an empty entry here, so only its present area is
        // repainted; later frames repaint the previous area too, which erases the old image.
        Shown &last = m_shown[view];
        const Shown now = shownNow(view);
        if (last.widget && !last.area.isEmpty()) last.widget->update(last.area);
        if (now.widget && !now.area.isEmpty()) now.widget->update(now.area);
        last = now;
    }
}

void UIViewAnimator::tick()
{
    // About 60 frames a second while anything moves; with a manual clock the tests step time.
    refreshFrame();
    if (m_tracks.empty() || MainRunLoop::main().isManualClock()) {
        // Clearing the flag lets the next commit start the ticks again.
        m_ticking = false;
        return;
    }
    MainRunLoop::main().performAfterDelay(1.0 / 60.0, [this] { tick(); });
}
