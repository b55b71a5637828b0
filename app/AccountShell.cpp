/*
 * Builds the account controllers in member declaration order, which puts the cache, record changes
 * and presence before the loader, log-out, observers and status controller that take them by
 * reference. It then starts the observers and the cache's timer.
 */
#include "app/AccountShell.h"

AccountShell::AccountShell(AppDelegate& ad, ShellServices& services, qv::Dispatcher& mainQueue,
                           qv::Preferences& preferences, qv::Auth& auth, Options options)
    : cache(ad, services, mainQueue, std::move(options.clock)),
      recordChanges(ad),
      presence(ad, services, options.versions.appVersion),
      loader(ad, services, mainQueue, preferences, cache, recordChanges, std::move(options.createFile)),
      logOut(ad, services, presence, preferences, auth, options.homeFolder),
      observers(ad, services, mainQueue, preferences, presence, loader, cache, logOut, options.versions),
      fileStatus(ad, services, mainQueue, cache, recordChanges)
{
}

void AccountShell::start(qv::Auth& auth)
{
    // The connection observer goes first, so presence decisions made at sign-in can read
    // isConnected.
    observers.setupConnectionObserver();
    observers.setupStatusObserver();
    observers.setupUserObservers(auth);
    observers.setupUnverifiedAccountMessageObserver();
    cache.startEvictionTimer();
}
