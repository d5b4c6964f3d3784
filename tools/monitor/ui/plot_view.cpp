// The plot widget on Qt Charts.
#include "tools/monitor/ui/plot_view.h"

#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <limits>

namespace tarvek::monitor {

namespace {

constexpr int kShortestWindowSeconds = 5;
constexpr int kLongestWindowSeconds = 3600;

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

void PlotView::redraw(double now) {
    data_.prune(now);
    const std::vector<std::string> names = data_.names();
    // Lines of rows no longer plotted go away.
    for (auto it = lines_.begin(); it != lines_.end();) {
        if (std::find(names.begin(), names.end(), it->first) == names.end()) {
            chart_->removeSeries(it->second);
            delete it->second;
            it = lines_.erase(it);
        } else {
            ++it;
        }
    }
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const std::string& name : names) {
        QLineSeries*& line = lines_[name];
        if (line == nullptr) {
            line = new QLineSeries;
            line->setName(QString::fromStdString(name));
            chart_->addSeries(line);
            line->attachAxis(time_);
            line->attachAxis(values_);
        }
        QList<QPointF> points;
        for (const PlotPoint& point : data_.points(name)) {
            points.append(QPointF(point.seconds, point.value));
            low = std::min(low, point.value);
            high = std::max(high, point.value);
        }
        line->replace(points);
    }
    time_->setRange(std::max(0.0, now - data_.window()), std::max(now, data_.window()));
    if (low > high) {
        low = 0;
        high = 1;
    }
    const double margin = std::max((high - low) * 0.1, 1.0);
    values_->setRange(low - margin, high + margin);
}

}  // namespace tarvek::monitor
