// The ARMv6 MPEG audio routine set.
#define MP3_ARM_SET(name) name##Arm6
#define MP3_ARM_V6 1
#include "audio/mp3/mp3_routines_arm.inc"
