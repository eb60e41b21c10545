/*
 * Selects the portable routine set whatever CPU capabilities the caller passes.
 */
#include "audio/mp3_routines.h"

const Mp3Routines* Mp3RoutinesSelect(uint32_t cpuCaps)
{
    (void)cpuCaps;
    return Mp3RoutinesPortable();
}
