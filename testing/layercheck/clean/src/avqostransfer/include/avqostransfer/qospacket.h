#pragma once
namespace avqos_transfer { struct QosPacket {}; }
