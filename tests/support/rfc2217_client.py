# pyserial's RFC 2217 client, driven by a test one command a line on standard input; it
# answers each on standard output, or says ERROR and why.
#   python3 rfc2217_client.py URL BAUD
#   baud N | framing DATABITS PARITY STOPBITS | write HEX | read HEX-IT-ENDS-WITH | break | quit
import sys
import time

import serial

try:
    port = serial.serial_for_url(sys.argv[1], baudrate=int(sys.argv[2]), timeout=0.1)
except Exception as error:
    print('ERROR', error, flush=True)
    sys.exit(1)
print('OPEN', flush=True)
for line in sys.stdin:
    command, _, argument = line.strip().partition(' ')
    try:
        if command == 'baud':
            port.baudrate = int(argument)
            print('BAUD', port.baudrate, flush=True)
        elif command == 'framing':
            data_bits, parity, stop_bits = argument.split()
            port.bytesize = int(data_bits)
            port.parity = parity
            port.stopbits = float(stop_bits)
            print('FRAMING', port.bytesize, port.parity, port.stopbits, flush=True)
        elif command == 'write':
            port.write(bytes.fromhex(argument))
            port.flush()
            print('WROTE', flush=True)
        elif command == 'read':
            wanted = bytes.fromhex(argument)
            data = b''
            deadline = time.time() + 20
            while not data.endswith(wanted) and time.time() < deadline:
                data += port.read(4096)
            print('READ', data.hex(), flush=True)
        elif command == 'break':
            port.send_break(0.1)
            print('BREAK', flush=True)
        elif command == 'quit':
            port.close()
            print('CLOSED', flush=True)
            break
    except Exception as error:
        print('ERROR', error, flush=True)
        sys.exit(1)
