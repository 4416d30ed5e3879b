/*
 * Builds a QIcon whose engine picks among image files of different sizes and loads each one on
 * demand. iconFromFiles hands the list to the engine, which sorts it by size. Both pixmap() and
 * paint() end in nearest(), which chooses a file, loads it if needed and keeps the pixmap for
 * later calls.
 */
#include "platform/file_icon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace mixtrel::platform {

namespace {

class FileIconEngine : public QIconEngine {
public:
    explicit FileIconEngine(std::vector<std::pair<int, QString>> files)
        : files_(std::move(files))
        , pixmaps_(files_.size())
    {
        // nearest() relies on ascending order. Sorting after pixmaps_ was sized is harmless, as
        // its slots are all still null.
        std::sort(files_.begin(), files_.end());
    }

    // The copy takes along the pixmaps loaded so far, so a cloned icon needn't read them again.
    QIconEngine* clone() const override { return new FileIconEngine(*this); }
    QString key() const override { return QStringLiteral("mixtrel-file-icon"); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const auto& [size, file] : files_)
            sizes << QSize(size, size);
        return sizes;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        // Icons are square: a request for 32 by 20 yields 20 by 20.
        const int side = std::min(size.width(), size.height());
        return QSize(side, side);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(actualSize(size, mode, state));
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, pixmap.rect(), mode, state);
        return pixmap;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        const QPixmap& drawn = nearest(std::min(rect.width(), rect.height()));
        if (!drawn.isNull())
            painter->drawPixmap(rect, drawn);
    }

private:
    // The smallest drawn size at least as large as asked for, or the largest there is.
    const QPixmap& nearest(int side)
    {
        // Starts at the largest size as the fallback. With sizes 16, 32 and 48, a request for 20
        // picks 32 and one for 64 picks 48. The list must not be empty, which iconFromFiles
        // ensures.
        std::size_t chosen = files_.size() - 1;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (files_[i].first >= side) {
                chosen = i;
                break;
            }
        }
        // A file that fails to load leaves its slot null, so paint() draws nothing and the next
        // request tries again.
        if (pixmaps_[chosen].isNull())
            pixmaps_[chosen].load(files_[chosen].second);
        return pixmaps_[chosen];
    }

    std::vector<std::pair<int, QString>> files_;
    std::vector<QPixmap> pixmaps_;
};

} // namespace

QIcon iconFromFiles(std::vector<std::pair<int, QString>> sizedFiles)
{
    if (sizedFiles.empty())
        return {};
    return QIcon(new FileIconEngine(std::move(sizedFiles)));
}

} // namespace mixtrel::platform
