/* The checks a frame to send passes, shared by canifWrite and canifObjBufWrite: each export
 * runs them in its own order, so that both refuse the same frames the same way. */
#ifndef FRAME_CHECKS_H
#define FRAME_CHECKS_H

#include <stdint.h>

#include "driver_state.h"

/* A frame without data bytes must have length 0, unless it is a remote frame or a delay
 * command; this comes before the library and handle checks. */
bool frameDataMissing(const void *msg, uint32_t dlc, uint32_t flags);
/* Whether dlc is a length the handle may send with these message flags (with its trace line). */
bool checkDlc(const HandleRecord *rec, uint32_t dlc, uint32_t flags);
/* CAN FD frames carry no remote request. */
bool frameFdRemote(uint32_t flags);
/* canMSG_FD_FLAG only on a CAN FD frame, a CAN FD frame only on a handle opened for CAN FD. */
bool frameFdAllowed(const HandleRecord *rec, uint32_t flags);
/* canMSG_TX_ONLY only on a channel with the capability. */
bool frameTxOnlyAllowed(const HandleRecord *rec, uint32_t flags);
/* The identifier as the driver takes it, cut to its kind's width: bit 31 marks an extended one. */
uint32_t frameWireId(uint32_t id, bool extended);

#endif
