#pragma once
namespace WNET_NETWORK { struct NetEvent {}; }
