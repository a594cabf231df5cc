// The "Fleet…" window: see FleetWindow.h.

#include "windows/fleet/FleetWindow.h"

#include "windows/fleet/RigDayWindow.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zembrak {

namespace {

constexpr int kColumns = 3;
constexpr int kThumbnailWidth = 240;

QString Colour(const QString& health) {
    if (health == u"healthy")
        return QStringLiteral("#2e7d32");
    if (health == u"warning")
        return QStringLiteral("#f9a825");
    if (health == u"failing")
        return QStringLiteral("#c62828");
    return QStringLiteral("#616161");
}

QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

QWidget* MakeCard(const RigCard& rig, const QByteArray& thumbnail, QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("rigCard"));
    card->setCursor(Qt::PointingHandCursor);
    card->setToolTip(QStringLiteral("Click for this rig's pictures of a day"));
    card->setProperty("health", rig.health);
    card->setStyleSheet(
        QStringLiteral("#rigCard{border-top:6px solid %1;background:palette(base)}").arg(Colour(rig.health)));
    auto* layout = new QVBoxLayout(card);
    auto* picture = new QLabel(card);
    picture->setObjectName(QStringLiteral("thumbnail"));
    QImage image;
    if (!thumbnail.isEmpty() && image.loadFromData(thumbnail))
        picture->setPixmap(QPixmap::fromImage(image.scaledToWidth(kThumbnailWidth, Qt::SmoothTransformation)));
    else
        picture->setText(QStringLiteral("no picture yet"));
    layout->addWidget(picture);
    const QJsonObject& s = rig.status;
    const QString name = s.value(QStringLiteral("rig")).toString();
    QLabel* title = PlainLabel(name.isEmpty() ? rig.folder.section(u'/', -1) : name, card);
    title->setObjectName(QStringLiteral("name"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    QLabel* health = PlainLabel(rig.health.toUpper() + QStringLiteral(" - ") + rig.folder, card);
    health->setStyleSheet(QStringLiteral("color:%1").arg(Colour(rig.health)));
    layout->addWidget(health);
    if (!s.isEmpty()) {
        QString figures =
            QStringLiteral("%1 pictures, %2 waiting\ndisk %3 free")
                .arg(s.value(QStringLiteral("pictures_taken")).toInteger())
                .arg(s.value(QStringLiteral("files_waiting")).toInteger())
                .arg(QLocale::c().formattedDataSize(s.value(QStringLiteral("disk_free_bytes")).toInteger(), 1,
                                                    QLocale::DataSizeSIFormat));
        const QString battery = s.value(QStringLiteral("battery")).toString();
        if (!battery.isEmpty())
            figures += QStringLiteral(", battery ") + battery;
        for (const QString& more : {RigTodayText(s), RigWindowText(s)})
            if (!more.isEmpty())
                figures += u'\n' + more;
        const QString error = s.value(QStringLiteral("last_upload_error")).toString();
        if (!error.isEmpty())
            figures += QStringLiteral("\nlast error: ") + error;
        layout->addWidget(PlainLabel(figures, card));
    }
    layout->addWidget(PlainLabel(rig.line, card));
    layout->addStretch();
    return card;
}

} // namespace

FleetWindow::FleetWindow(FleetAccess access, const QString& where, QWidget* parent)
    : QWidget(parent), mAccess(std::move(access)) {
    auto* top = new QHBoxLayout;
    mWhere = new QLineEdit(where, this);
    mWhere->setPlaceholderText(QStringLiteral("bucket/prefix"));
    mRefresh = new QPushButton(QStringLiteral("Refresh"), this);
    top->addWidget(new QLabel(QStringLiteral("Bucket:"), this));
    top->addWidget(mWhere, 1);
    top->addWidget(mRefresh);
    mSummary = PlainLabel(QString(), this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* cards = new QWidget(scroll);
    mGrid = new QGridLayout(cards);
    mGrid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(cards);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(mSummary);
    layout->addWidget(scroll, 1);
    resize(3 * (kThumbnailWidth + 40), 700);
    connect(mRefresh, &QPushButton::clicked, this, &FleetWindow::refresh);
    connect(mWhere, &QLineEdit::returnPressed, this, &FleetWindow::refresh);
}

FleetWindow::~FleetWindow() {
    if (mWorker.joinable())
        mWorker.join();
}

bool FleetWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const auto card = std::find(mCards.begin(), mCards.end(), watched);
        if (card != mCards.end()) {
            openRigDay(std::size_t(card - mCards.begin()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FleetWindow::openRigDay(std::size_t card) {
    if (card >= mRigs.size())
        return;
    mDayWindow = std::make_unique<RigDayWindow>(mAccess, mBucket, mRigs[card]);
    mDayWindow->show();
    mDayWindow->raise();
    emit rigDayOpened();
}

void FleetWindow::refresh() {
    const QString where = mWhere->text().trimmed();
    if (mRefreshing || where.isEmpty())
        return;
    if (mWorker.joinable())
        mWorker.join();
    mRefreshing = true;
    mRefresh->setEnabled(false);
    mSummary->setText(QStringLiteral("Reading %1…").arg(where));
    QPointer<FleetWindow> self(this);
    mWorker = std::thread([self, access = mAccess, where, window = this] {
        auto pass = std::make_shared<FleetPass>(ReadFleet(access, where, QDateTime::currentSecsSinceEpoch()));
        // Posted to the window's thread; dropped by Qt when the window is gone by then.
        QMetaObject::invokeMethod(
            window,
            [self, pass] {
                if (self)
                    self->showPass(*pass);
            },
            Qt::QueuedConnection);
    });
}

void FleetWindow::showPass(const FleetPass& pass) {
    for (QWidget* card : mCards)
        delete card;
    mCards.clear();
    mRigs = pass.scan.rigs;
    mBucket = pass.scan.bucket;
    if (!pass.scan.listed) {
        mSummary->setText(QStringLiteral("The bucket cannot be listed: ") + pass.scan.error);
    } else {
        for (std::size_t i = 0; i < pass.scan.rigs.size(); ++i) {
            QWidget* card = MakeCard(pass.scan.rigs[i], pass.thumbnails[i], mGrid->parentWidget());
            mGrid->addWidget(card, int(i) / kColumns, int(i) % kColumns);
            card->show();
            card->installEventFilter(this);
            mCards.push_back(card);
        }
        mSummary->setText(FleetText(pass.scan).trimmed().section(u'\n', -1));
    }
    mRefreshing = false;
    mRefresh->setEnabled(true);
    emit refreshed();
}

} // namespace zembrak
