// One image of a series as the system keeps it: the encoded file as a
// workstation sent it, its window and rescale values, and once decoded its raw
// pixels with the 8-bit lookup table of the current window, from which the
// window-levelled image is drawn.
#pragma once

#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/UI/ImageDecoder.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <array>
#include <memory>
#include <optional>

class XmlElement;

class OrbiskImage
{
public:
    static constexpr const char *kArchiveClass = "OrbiskImage";
    static constexpr int kLutSize = 65536;

    // Never null; a message without an image response gives an empty record.
    static std::shared_ptr<OrbiskImage> orbiskImageWithXMPPMessage(const XmlElement &message);

    // The pixels through the current window's table: Format_Grayscale8, or
    // Format_RGB32 for colour. No result when the file does not decode or the
    // pixel depth is not 8, 16 or 32 bits.
    std::optional<QImage> getWindowLevelImage();
    void setLUT(double width, double center);
    void adjustLUT(double widthChange, double centerChange);
    void loadRawImageData(const QByteArray &encodedFile);
    void updateLUT();

    void encodeWithCoder(KeyedArchiver &coder) const;
    static std::shared_ptr<OrbiskImage> initWithCoder(const KeyedUnarchiver &coder);

    std::optional<QString> seriesId() const { return m_seriesId; }
    void setSeriesId(const std::optional<QString> &value) { m_seriesId = value; }
    std::optional<QString> moveId() const { return m_moveId; }
    void setMoveId(const std::optional<QString> &value) { m_moveId = value; }
    qint32 imageIndex() const { return m_imageIndex; }
    void setImageIndex(qint32 value) { m_imageIndex = value; }
    // A null array when no file was received.
    QByteArray originalImageData() const { return m_originalImageData; }
    void setOriginalImageData(const QByteArray &value) { m_originalImageData = value; }
    double windowWidth() const { return m_windowWidth; }
    void setWindowWidth(double value) { m_windowWidth = value; }
    double windowCenter() const { return m_windowCenter; }
    void setWindowCenter(double value) { m_windowCenter = value; }
    double rescaleSlope() const { return m_rescaleSlope; }
    void setRescaleSlope(double value) { m_rescaleSlope = value; }
    double rescaleIntercept() const { return m_rescaleIntercept; }
    void setRescaleIntercept(double value) { m_rescaleIntercept = value; }
    bool isAlreadyWindowLeveled() const { return m_isAlreadyWindowLeveled; }
    void setIsAlreadyWindowLeveled(bool value) { m_isAlreadyWindowLeveled = value; }
    double currentWindowWidth() const { return m_currentWindowWidth; }
    void setCurrentWindowWidth(double value) { m_currentWindowWidth = value; }
    double currentWindowCenter() const { return m_currentWindowCenter; }
    void setCurrentWindowCenter(double value) { m_currentWindowCenter = value; }
    bool lutInvalidated() const { return m_lutInvalidated; }
    void setLutInvalidated(bool value) { m_lutInvalidated = value; }
    qint32 bitsPerPixel() const { return m_bitsPerPixel; }
    void setBitsPerPixel(qint32 value) { m_bitsPerPixel = value; }
    qint32 imageDataLength() const { return m_imageDataLength; }
    void setImageDataLength(qint32 value) { m_imageDataLength = value; }

    // Read-only views of the decoded state, for drawing code and tests.
    const quint8 *lut() const { return m_lut ? m_lut->data() : nullptr; }
    qint32 lutMin() const { return m_lutMin; }
    qint32 lutMax() const { return m_lutMax; }
    const uchar *imageDataPtr() const;
    qint32 bytesPerRow() const { return m_bytesPerRow; }
    qint32 imageWidth() const { return m_imageWidth; }
    qint32 imageHeight() const { return m_imageHeight; }
    DecodedImage::ColorSpace colorSpace() const { return m_colorSpace; }
    quint32 bitmapInfo() const { return m_bitmapInfo; }

private:
    bool pixelsMatchGeometry() const;

    std::optional<QString> m_moveId;
    std::optional<QString> m_seriesId;
    qint32 m_imageIndex = 0;
    QByteArray m_originalImageData;
    double m_windowWidth = 0.0;
    double m_windowCenter = 0.0;
    double m_rescaleSlope = 0.0;
    double m_rescaleIntercept = 0.0;
    bool m_isAlreadyWindowLeveled = false;
    double m_currentWindowWidth = 0.0;
    double m_currentWindowCenter = 0.0;
    std::unique_ptr<std::array<quint8, kLutSize>> m_lut;
    qint32 m_lutMin = 0;
    qint32 m_lutMax = 0;
    bool m_lutInvalidated = false;
    QByteArray m_imageData; // null until decoded
    qint32 m_imageDataLength = 0;
    qint32 m_bitsPerPixel = 0;
    qint32 m_bytesPerRow = 0;
    qint32 m_imageWidth = 0;
    qint32 m_imageHeight = 0;
    DecodedImage::ColorSpace m_colorSpace = DecodedImage::ColorSpace::Gray;
    quint32 m_bitmapInfo = 0;
};
