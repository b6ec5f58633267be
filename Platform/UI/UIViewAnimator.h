// The animation engine behind UIView's animation blocks: records the changes of
// a block, runs them against the main run loop's clock, gives drawing the
// in-between values and reports each block's end.
#pragma once

#include "UITypes.h"

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTransform>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class UIView;

class UIViewAnimator
{
public:
    enum Property { Center, Bounds, Alpha, Transform, BackgroundColor };
    using Value = std::array<double, 6>;
    using DidStop = std::function<void(const QString &animationId, bool finished, void *context)>;

    static UIViewAnimator &shared();

    void begin(const QString &animationId, void *context);
    void commit();
    bool inBlock() const { return !m_open.empty(); }
    void setDuration(double seconds);
    void setDelay(double seconds);
    void setCurve(UIViewAnimationCurve curve);
    void setBeginsFromCurrentState(bool on);
    void setDidStop(DidStop callback);
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool enabled() const { return m_enabled; }

    // Called by a view's setter before the model value changes.
    void willChange(UIView *view, Property property, const Value &oldModel, const Value &newModel);
    // The drawn value: interpolated while a track runs, else no result.
    bool presentation(const UIView *view, Property property, Value &out) const;
    bool isAnimating() const { return !m_tracks.empty(); }
    // Drops the tracks of a view that goes away.
    void forget(const UIView *view);
    // Asks for the next frame: each moving view's area is drawn again where it
    // was last drawn and where it is now (and once more where it comes to rest),
    // never the whole window. The ticker calls it; tests with a manual clock
    // call it after moving time.
    void refreshFrame();

    static Value pack(const CGPoint &p) { return { p.x(), p.y(), 0, 0, 0, 0 }; }
    static Value pack(const CGRect &r) { return { r.x(), r.y(), r.width(), r.height(), 0, 0 }; }
    static Value pack(double d) { return { d, 0, 0, 0, 0, 0 }; }
    static Value pack(const QColor &c) { return { c.redF(), c.greenF(), c.blueF(), c.alphaF(), 0, 0 }; }
    static Value pack(const QTransform &t);
    static QTransform unpackTransform(const Value &v);

private:
    struct Block;
    struct Track {
        const UIView *view;
        Property property;
        Value from;
        Value to;
        std::shared_ptr<Block> block;
    };
    struct Block {
        QString animationId;
        void *context = nullptr;
        double duration = 0.2;
        double delay = 0;
        UIViewAnimationCurve curve = UIViewAnimationCurveEaseInOut;
        bool fromCurrentState = false;
        DidStop didStop;
        double start = 0;
        int liveTracks = 0;
        bool interrupted = false;
        bool finishedReported = false;
        quint64 finishCall = 0;
        std::vector<Track> pending;
    };

    UIViewAnimator() = default;
    void willChangeFrom(UIView *view, Property property, const Value &from, const Value &to);
    void removeTrack(size_t index);
    void finish(const std::shared_ptr<Block> &block, bool finished);
    double progress(const Block &block, double now) const;
    void startTicking();
    void tick();

    std::vector<std::shared_ptr<Block>> m_open;
    std::vector<Track> m_tracks;
    // Where each moving view was drawn at the last frame (window pixels).
    struct Shown {
        QPointer<QWidget> widget;
        QRect area;
    };
    std::map<const UIView *, Shown> m_shown;
    bool m_enabled = true;
    bool m_ticking = false;
};
