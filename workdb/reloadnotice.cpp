/*
 * Passes change flags from the writers to the subscribed maps. The mutex guards only the
 * subscriber list; the flags are atomic, so a map reads and clears its own without the lock.
 */
#include "reloadnotice.h"

#include <algorithm>

std::shared_ptr<std::atomic_int> ReloadNotice::subscribe()
{
    auto state = std::make_shared<std::atomic_int>(0);
    QMutexLocker locker(&m_mutex);
    m_subscribers.push_back(state);
    return state;
}

void ReloadNotice::raise(int layers)
{
    // Unknown bits are dropped: 9 becomes 1, and 8 becomes 0 and returns without locking.
    layers &= AllLayers;
    if (!layers)
        return;
    QMutexLocker locker(&m_mutex);
    // Subscribers gone (a closed map) drop out here.
    m_subscribers.erase(std::remove_if(m_subscribers.begin(), m_subscribers.end(),
                                       [layers](const std::weak_ptr<std::atomic_int>& subscriber) {
                                           // The shared pointer keeps the state alive through the
                                           // update even if its map lets go meanwhile.
                                           const std::shared_ptr<std::atomic_int> state = subscriber.lock();
                                           if (!state)
                                               return true;
                                           // Notices add up until taken: 1 and then 2 leave 3.
                                           state->fetch_or(layers);
                                           return false;
                                       }),
                        m_subscribers.end());
}
