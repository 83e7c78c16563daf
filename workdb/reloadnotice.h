#pragma once
// What the record writers tell the maps: which of their layers show rows that changed. A
// map subscribes with its own state and clears it itself when it reloads; the writers only
// raise. One per work database (the model owns it).

#include <QMutex>

#include <atomic>
#include <memory>
#include <vector>

class ReloadNotice
{
public:
    // Layers a notice names, or-ed together.
    enum Layer : int { Nodes = 1, Routes = 2, Additionals = 4, AllLayers = Nodes | Routes | Additionals };

    ReloadNotice() = default;
    ReloadNotice(const ReloadNotice&) = delete;
    ReloadNotice& operator=(const ReloadNotice&) = delete;

    // A new subscriber's state: every later raise ors its layers into it for as long as
    // the subscriber keeps it (the notice holds it weakly). The subscriber takes the
    // layers with exchange(0).
    std::shared_ptr<std::atomic_int> subscribe();
    // Safe from any thread.
    void raise(int layers);

private:
    QMutex m_mutex;
    std::vector<std::weak_ptr<std::atomic_int>> m_subscribers;
};
