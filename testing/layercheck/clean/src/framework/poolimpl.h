#pragma once
// Private to the base library.
namespace WBASELIB { struct PoolImpl {}; }
