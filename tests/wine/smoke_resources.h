/*
 * Holds the string id that the Wine smoke test passes to LoadStringW.
 */
#pragma once

#define IDS_SMOKE_CHINESE 101
