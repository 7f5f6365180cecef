#pragma once
// What a cycle needs of the VU meters, which live in admin/: the image
// pushers built from the VU options at start-up, reloaded on command code 5
// and deleted at shutdown, their clients dropped when the admin server
// restarts, and the level streams enabled before the control loop and shut
// down at the end. main() installs the implementation; without one each
// operation does nothing. Threading: main thread only.

class vuMeterHooks
{
public:
    virtual ~vuMeterHooks() = default;

    virtual void createImages() = 0;
    virtual void reloadImages() = 0;
    virtual void deleteImages() = 0;
    virtual void disconnectImageClients() = 0;
    virtual void enableStreams() = 0;
    virtual void shutdownStreams() = 0;
};

// Installs (null: removes) the VU meters; the object must outlive every cycle.
void setVuMeterHooks(vuMeterHooks* hooks);
// The installed VU meters, or null.
vuMeterHooks* installedVuMeterHooks();
