#pragma once
// The "Fleet…" window: every rig under a bucket and prefix as a card, from the status objects the rigs write
// (fleet/FleetScan.h): its newest thumbnail, its name, its health as a colour, its pictures, backlog, disk, battery and
// last error. Refresh scans the bucket off the main thread with the upload tool, a few runs at once, and fetches each
// card's thumbnail in the same pass; the cards are replaced when the whole pass is in. A click on a card opens that
// rig's day (RigDayWindow.h), one at a time. Never modal: capture goes on meanwhile. Texts from the bucket are shown
// as plain text, never as markup.

#include "fleet/FleetScan.h"

#include <QByteArray>
#include <QWidget>

#include <memory>
#include <thread>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zembrak {

class RigDayWindow;

class FleetWindow : public QWidget {
    Q_OBJECT
public:
    // `where`: the BUCKET[/PREFIX] shown at first.
    FleetWindow(FleetAccess access, const QString& where, QWidget* parent = nullptr);
    // Waits for a pass still running: its result has nobody to go to.
    ~FleetWindow() override;

    // Starts a pass over the field's BUCKET[/PREFIX]; nothing while one runs.
    void refresh();
    bool isRefreshing() const { return mRefreshing; }

    QLineEdit* whereField() const { return mWhere; }
    QPushButton* refreshButton() const { return mRefresh; }
    QLabel* summaryLine() const { return mSummary; }
    // The cards of the last pass, in the order of their folders.
    const std::vector<QWidget*>& cards() const { return mCards; }
    // The day of the rig whose card was clicked last; null before.
    RigDayWindow* rigDayWindow() const { return mDayWindow.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // A pass ended and its cards (or its error) are shown.
    void refreshed();
    // A card was clicked: its rig's day is open.
    void rigDayOpened();

private:
    void showPass(const FleetPass& pass);
    void openRigDay(std::size_t card);

    FleetAccess mAccess;
    QLineEdit* mWhere = nullptr;
    QPushButton* mRefresh = nullptr;
    QLabel* mSummary = nullptr;
    QGridLayout* mGrid = nullptr;
    std::vector<QWidget*> mCards;
    QString mBucket;
    std::vector<RigCard> mRigs; // of the cards, in their order
    std::unique_ptr<RigDayWindow> mDayWindow;
    bool mRefreshing = false;
    std::thread mWorker;
};

} // namespace zembrak
