// A row of segments, titled or with images; one is selected and a change is
// reported as value changed.
#pragma once

#include "UIControl.h"

// The declaration is enough here because the header only holds shared pointers to images.
class UIImage;

class UISegmentedControl : public UIControl
{
public:
    // Means both that nothing is selected and that a point hits no segment; it lies outside the
    // valid indexes, which start at 0.
    static constexpr int kNoSegment = -1;

    UISegmentedControl();
    explicit UISegmentedControl(const QStringList &titles);

    // Signed, so that it compares correctly with indexes that may be -1.
    int numberOfSegments() const { return int(m_segments.size()); }
    void insertSegmentWithTitle(const QString &title, int index);
    void removeAllSegments();
    void setTitle(const QString &title, int segment);
    QString titleForSegment(int segment) const;
    void setImage(const std::shared_ptr<UIImage> &image, int segment);
    std::shared_ptr<UIImage> imageForSegment(int segment) const;
    void setEnabledForSegment(bool enabled, int segment);
    // May be kNoSegment, so check it before using it as an index.
    int selectedSegmentIndex() const { return m_selected; }
    void setSelectedSegmentIndex(int index); // no event, as on the platform
    bool isMomentary() const { return m_momentary; }
    void setMomentary(bool on) { m_momentary = on; }
    QColor tintColor() const { return m_tint; }
    void setTintColor(const QColor &color);
    // The fill of the selected segment.
    QColor selectedColor() const;
    int segmentAtPoint(const CGPoint &point) const;

    void touchesBegan(const UITouchSet &touches, const UIEvent &event) override;
    void drawContent(QPainter &painter, const CGRect &bounds) override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

private:
    struct Segment {
        QString title;
        // When set, it is drawn instead of the title.
        std::shared_ptr<UIImage> image;
        // A disabled segment ignores touches, but setSelectedSegmentIndex can still select it.
        bool enabled = true;
    };
    std::vector<Segment> m_segments;
    int m_selected = kNoSegment;
    bool m_momentary = false;
    QColor m_tint = QColor(70, 80, 100);
};
