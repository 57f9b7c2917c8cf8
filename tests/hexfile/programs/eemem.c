// A small card program whose image lives in three places: code in the flash, the initial values of
// .data after it, and EEMEM variables in the internal EEPROM.
#include <avr/eeprom.h>
#include <avr/io.h>
#include <avr/pgmspace.h>

uint8_t EEMEM settings[6] = {0x01, 0x02, 0x03, 0xFF, 0x00, 0x5A};
char EEMEM greeting[] = "Tamrick";
const char banner[] PROGMEM = "flash banner";
volatile uint8_t counter = 7;
uint16_t table[3] = {0x1234, 0x5678, 0x9ABC};

int main(void) {
  DDRB = 0xFF;
  for (;;) {
    const uint8_t i = counter++ & 3;
    PORTB = eeprom_read_byte(&settings[i]) + pgm_read_byte(&banner[i]) + (uint8_t)table[i % 3] +
            eeprom_read_byte((const uint8_t*)&greeting[i]);
  }
}
