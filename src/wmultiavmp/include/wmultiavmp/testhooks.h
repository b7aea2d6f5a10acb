#pragma once
// Test-only switches of the media network module. Production code never
// turns them on: with them off, IMultiAVMP::WriteMediaSample and
// SimulationLogin refuse with 0x80070005, so no component can inject media
// or fake a login.
namespace wmultiavmp {
void EnableMediaTestHooks(bool enable);
bool MediaTestHooksEnabled();
}  // namespace wmultiavmp
