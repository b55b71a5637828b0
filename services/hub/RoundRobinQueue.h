// Items waiting their turn, kept by whose they are: taken one at a time from each owner in turn,
// each owner's in the order given, so that an owner with many waiting holds up another's for no
// longer than one of its own.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <utility>

namespace qv::hub {

template <typename Item>
class RoundRobinQueue {
public:
    void push(const std::string& owner, Item item) { waiting_[owner].push_back(std::move(item)); }
    bool empty() const { return waiting_.empty(); }
    // The oldest item of the owner after the one last taken from (by name, coming round again).
    // Not empty().
    Item take()
    {
        auto next = waiting_.upper_bound(last_);
        if (next == waiting_.end())
            next = waiting_.begin();
        last_ = next->first;
        Item item = std::move(next->second.front());
        next->second.pop_front();
        if (next->second.empty())
            waiting_.erase(next);
        return item;
    }

private:
    std::map<std::string, std::deque<Item>> waiting_;
    std::string last_;
};

}  // namespace qv::hub
