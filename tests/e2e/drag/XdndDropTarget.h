#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A window that accepts file drops the way a DAW's arrangement does: it
// speaks XDND (version 5) as a target on an X connection and a thread of its
// own, accepts "text/uri-list" with the copy action, and records every list
// dropped on it. The X server is the one in DISPLAY.
class XdndDropTarget
{
public:
    XdndDropTarget (int x, int y, int width, int height);
    ~XdndDropTarget();

    XdndDropTarget (const XdndDropTarget&) = delete;
    XdndDropTarget& operator= (const XdndDropTarget&) = delete;

    bool isReady() const { return ready.load(); }

    // The uri lists dropped so far, in order.
    std::vector<std::string> drops() const;

    // How many drags came over the window (XdndEnter), dropped or not.
    int dragsSeen() const { return enters.load(); }

    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }

private:
    void run();

    const int x, y, width, height;
    std::atomic<bool> ready { false }, stopping { false };
    std::atomic<int> enters { 0 };
    mutable std::mutex dropsLock;
    std::vector<std::string> received;
    std::thread thread;
};
