// The one place the general-paths switch (RealEngine::setGeneralPaths,
// tvrun --general) is read. Every cache fill and every fast path chosen
// while running asks `opens`; every operation being built asks
// `GeneralBuild::on`, which the engine sets from the switch through here.
// Under the switch both say no, so every cache stays empty and every
// operation takes its general path. A hit never asks: a run without the
// switch pays nothing for it (docs/engine-caches.md).
#pragma once
#include "script/engine/RealEngine.h"
#include "script/engine/Runner.h"

namespace LxScript {

class CacheFill {
public:
    // Whether a cache may be filled, or a fast path taken, now.
    static bool opens(const RealEngine& engine) { return !engine.generalPaths; }
    static bool opens(const jsRunner& runner) { return opens(*runner.engine); }
    // A fill made through the door; the tests compare it with what the
    // caches hold (RealEngine::getCacheFills).
    static void made(RealEngine& engine) { engine.cacheFills++; }
};

// Whether the tree being built takes only the general paths: operands and
// element sites decide it once, when they are made, so that a run pays
// nothing for the switch. The engine sets it around each tree it builds.
class GeneralBuild {
public:
    static bool on() { return current; }

    class Scope {
    public:
        explicit Scope(const RealEngine& engine) : previous(current) { current = !CacheFill::opens(engine); }
        ~Scope() { current = previous; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        bool previous;
    };

private:
    static inline thread_local bool current = false;
};

}  // namespace LxScript
