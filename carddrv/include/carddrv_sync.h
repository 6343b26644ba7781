/* Hardware sync groups and card identities of the simulated cards.
 *
 * Cards joined by a sync cable count one time base: every card of a sync group reads the same
 * clock at every moment. A card that joins a group takes the group's time (its clock jumps to
 * what the other members read); setting, advancing or freezing the clock of any member
 * (carddrv_clock_*) moves all of them. A card outside any group keeps its own clock.
 *
 * So a channel's clock offset (the 8 bytes of TRNX_IOCTL_GET/SET_CLOCK_OFFSET, its base on the
 * card clock) carries over to any channel of the same card or of a card of the same group, and
 * a channel that takes it reads the same time as the one it came from; on a card of another
 * time base the same offset gives another time.
 *
 * What the cards tell of it is their second card information record (ZDEV_IOCTL_GET_CARD_INFO_2,
 * each channel's CarddrvDeviceServices.cardInfo2): the card identity in bytes 0..7, the sync
 * group member flag at 20 and the sync group id at 80. The functions here keep those bytes of
 * every channel of the card; carddrv_channel_set_services can still give one channel anything.
 * The serial number is the card's (CarddrvCardConfig.serial, CardInfo 116).
 *
 * Functions return 0, or -1 for a missing card. */
#ifndef CARDDRV_SYNC_H
#define CARDDRV_SYNC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CARDDRV_CARD_INFO2_IDENTITY 0u    /* u64 card identity */
#define CARDDRV_CARD_INFO2_SYNC_MEMBER 20u /* u32, 1 while the card is in a sync group */
#define CARDDRV_CARD_INFO2_SYNC_GROUP 80u  /* u32 sync group id */

/* The card's identity, in the second card information record of each of its channels. */
int carddrv_card_set_identity(const char *base, uint32_t slot, uint64_t identity);
/* Puts the card into sync group `group`, or takes it out of any with 0 (its clock then runs on
 * alone from where it was). Any non-zero id is a group; cards of all drivers share the ids. */
int carddrv_card_set_sync_group(const char *base, uint32_t slot, uint32_t group);
/* The card's sync group, 0 for none or a missing card. */
uint32_t carddrv_card_sync_group(const char *base, uint32_t slot);

#ifdef __cplusplus
}
#endif

#endif
