// The reference LZHUF coder as a test oracle: Debian's Go package
// github.com/la5nta/wl2k-go/lzhuf, whose output the field's mailboxes match.
// It reads inputs from stdin, each framed as a 4-byte little-endian length
// and the bytes, and writes each one's compressed form (the 4-byte length
// field and the bit stream, without a checksum) framed the same way.
package main

import (
	"bufio"
	"bytes"
	"encoding/binary"
	"io"
	"os"

	"github.com/la5nta/wl2k-go/lzhuf"
)

func main() {
	in := bufio.NewReader(os.Stdin)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	var size [4]byte
	for {
		if _, err := io.ReadFull(in, size[:]); err != nil {
			return
		}
		data := make([]byte, binary.LittleEndian.Uint32(size[:]))
		if _, err := io.ReadFull(in, data); err != nil {
			os.Exit(2)
		}
		var packed bytes.Buffer
		w := lzhuf.NewWriter(&packed, false)
		if _, err := w.Write(data); err != nil {
			os.Exit(3)
		}
		if err := w.Close(); err != nil {
			os.Exit(3)
		}
		binary.LittleEndian.PutUint32(size[:], uint32(packed.Len()))
		out.Write(size[:])
		out.Write(packed.Bytes())
	}
}
