// The plot widget on Qt Charts.
#include "tools/monitor/ui/plot_view.h"

#include <QChart>
#include <QChartView>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <iterator>
#include <limits>

namespace tarvek::monitor {

namespace {

constexpr int kShortestWindowSeconds = 5;
// Ticks of an axis with room enough: Qt Charts' own count, fewer on a small plot.
constexpr int kMostTicks = 5;
constexpr int kLeastPlotWidth = 240;
constexpr int kLeastPlotHeight = 220;

int ticksFor(double length, double each) {
    return std::clamp(static_cast<int>(length / each) + 1, 2, kMostTicks);
}
constexpr int kLongestWindowSeconds = 3600;

// Colours that stay apart on a white chart; a series keeps its colour from run to run.
const QColor kPalette[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                           QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                           QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                           QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f),
                           QColor(0xbc, 0xbd, 0x22), QColor(0x17, 0xbe, 0xcf)};

}  // namespace

PlotView::PlotView(PlotData& plotData, QWidget* parent) : QWidget(parent), data_(plotData) {
    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    time_ = new QValueAxis;
    time_->setTitleText(tr("seconds"));
    time_->setLabelFormat("%.0f");
    values_ = new QValueAxis;
    chart_->addAxis(time_, Qt::AlignBottom);
    chart_->addAxis(values_, Qt::AlignLeft);
    view_ = new QChartView(chart_, this);
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setObjectName("plot");
    // Below this Qt Charts cuts the time labels to "…" and drops the axis title: the window's
    // least size keeps a plot that can be read.
    view_->setMinimumSize(kLeastPlotWidth, kLeastPlotHeight);
    // At the window's least size five labels of each axis ran together.
    connect(chart_, &QChart::plotAreaChanged, this, &PlotView::fitTicks);

    window_ = new QSpinBox(this);
    window_->setObjectName("plotWindow");
    window_->setRange(kShortestWindowSeconds, kLongestWindowSeconds);
    window_->setSuffix(tr(" s"));
    window_->setValue(static_cast<int>(data_.window()));
    connect(window_, &QSpinBox::valueChanged, this,
            [this](int seconds) { data_.setWindow(seconds); });
    auto* exportCsv = new QPushButton(tr("Export CSV…"), this);
    exportCsv->setObjectName("exportCsv");
    connect(exportCsv, &QPushButton::clicked, this, &PlotView::exportRequested);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(tr("Time window"), this));
    controls->addWidget(window_);
    controls->addStretch(1);
    controls->addWidget(exportCsv);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(controls);
    layout->addWidget(view_, 1);
}

int PlotView::widestTimeLabel() const {
    const QFontMetrics metrics(time_->labelsFont());
    const QByteArray format = time_->labelFormat().toLatin1();
    int widest = 0;
    for (const double end : {time_->min(), time_->max()}) {
        widest = std::max(widest, metrics.horizontalAdvance(QString::asprintf(format.data(), end)));
    }
    return widest;
}

void PlotView::fitTicks() {
    const QRectF area = chart_->plotArea();
    if (area.isEmpty()) {
        return;
    }
    // A label and a gap of half its size before the next one.
    time_->setTickCount(ticksFor(area.width(), widestTimeLabel() * 1.5));
    values_->setTickCount(
        ticksFor(area.height(), QFontMetrics(values_->labelsFont()).height() * 1.5));
}

std::vector<QLineSeries*> PlotView::lines(const std::string& name) const {
    const auto found = lines_.find(name);
    return found == lines_.end() ? std::vector<QLineSeries*>() : found->second;
}

void PlotView::redraw(double now) {
    data_.prune(now);
    const std::vector<std::string> names = data_.names();
    // Lines of rows no longer plotted go away.
    for (auto it = lines_.begin(); it != lines_.end();) {
        if (std::find(names.begin(), names.end(), it->first) == names.end()) {
            for (QLineSeries* line : it->second) {
                chart_->removeSeries(line);
                delete line;
            }
            it = lines_.erase(it);
        } else {
            ++it;
        }
    }
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const std::string& name : names) {
        // One list of points per stretch: no line is drawn across a gap.
        std::vector<QList<QPointF>> stretches;
        for (const PlotPoint& point : data_.points(name)) {
            if (stretches.empty() || point.startsSegment) {
                stretches.emplace_back();
            }
            stretches.back().append(QPointF(point.seconds, point.value));
            low = std::min(low, point.value);
            high = std::max(high, point.value);
        }
        if (stretches.empty()) {
            stretches.emplace_back();  // the legend stays while the window holds no point
        }
        std::vector<QLineSeries*>& lines = lines_[name];
        const QColor colour = kPalette[seriesColourIndex(name, std::size(kPalette))];
        while (lines.size() < stretches.size()) {
            auto* line = new QLineSeries;
            line->setName(QString::fromStdString(name));
            line->setColor(colour);
            chart_->addSeries(line);
            line->attachAxis(time_);
            line->attachAxis(values_);
            if (!lines.empty()) {
                for (QLegendMarker* marker : chart_->legend()->markers(line)) {
                    marker->setVisible(false);
                }
            }
            lines.push_back(line);
        }
        while (lines.size() > stretches.size()) {
            chart_->removeSeries(lines.back());
            delete lines.back();
            lines.pop_back();
        }
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            lines[i]->replace(stretches[i]);
        }
    }
    time_->setRange(std::max(0.0, now - data_.window()), std::max(now, data_.window()));
    if (low > high) {
        low = 0;
        high = 1;
    }
    const double margin = std::max((high - low) * 0.1, 1.0);
    values_->setRange(low - margin, high + margin);
    fitTicks();  // the labels of the new range may be wider
}

}  // namespace tarvek::monitor
