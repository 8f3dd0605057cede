#include "scene/views/system_monitor.h"

SystemMonitor::SystemMonitor(QObject* parent) : QObject(parent) {}
SystemMonitor::~SystemMonitor() = default;
void SystemMonitor::sample() { emit sampled(-1, -1, -1, 0.0, 0.0); }
