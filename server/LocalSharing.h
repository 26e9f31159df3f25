#pragma once
// The sharing engine on its owner's own thread, for a program with nothing else to do on it
// (the headless server): jobs run at once, and the ports and reports are the engine's own.
#include "server/SharingAccess.h"

class LocalSharing : public SharingAccess {
    Q_OBJECT
public:
    explicit LocalSharing(SharingEngine::SettingsSource settings, QObject *parent = nullptr);

    Channel *serialPort() const override;
    Channel *telnetLink() const override;
    void setSource(Source source) override;
    int clientCount() const override { return m_engine->ClientNum(); }

protected:
    void onEngineThread(const std::function<void(SharingEngine &)> &job) override { job(*m_engine); }

private:
    SharingEngine *m_engine;
};
