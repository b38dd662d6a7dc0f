// Reference for the text helpers: strconv.Quote and the terminal sanitiser
// rule, written with the Go standard library.
//
// Usage: text_ref quote|terminal|unassigned < records > records
// Records are a 4-byte little-endian length followed by that many bytes; one
// output record is written for each input record. "unassigned" answers "1"
// for a one-code-point input that has no Unicode category in Go's tables.
package main

import (
	"bufio"
	"encoding/binary"
	"fmt"
	"io"
	"os"
	"strconv"
	"strings"
	"unicode"
	"unicode/utf8"
)

func terminalText(s string) string {
	var b strings.Builder
	for _, r := range s { // an invalid byte arrives as utf8.RuneError
		if r == '\n' || r == '\t' || unicode.IsPrint(r) {
			b.WriteRune(r)
		} else {
			b.WriteRune(utf8.RuneError)
		}
	}
	return b.String()
}

func unassigned(s string) string {
	r, _ := utf8.DecodeRuneInString(s)
	if unicode.In(r, unicode.L, unicode.M, unicode.N, unicode.P, unicode.S, unicode.Z, unicode.C) {
		return "0"
	}
	return "1"
}

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: text_ref quote|terminal|unassigned")
		os.Exit(2)
	}
	var convert func(string) string
	switch os.Args[1] {
	case "quote":
		convert = strconv.Quote
	case "terminal":
		convert = terminalText
	case "unassigned":
		convert = unassigned
	default:
		fmt.Fprintln(os.Stderr, "unknown mode", os.Args[1])
		os.Exit(2)
	}
	in := bufio.NewReaderSize(os.Stdin, 1<<20)
	out := bufio.NewWriterSize(os.Stdout, 1<<20)
	var size [4]byte
	for {
		if _, err := io.ReadFull(in, size[:]); err == io.EOF {
			break
		} else if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		buf := make([]byte, binary.LittleEndian.Uint32(size[:]))
		if _, err := io.ReadFull(in, buf); err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		result := convert(string(buf))
		binary.LittleEndian.PutUint32(size[:], uint32(len(result)))
		out.Write(size[:])
		out.WriteString(result)
	}
	if err := out.Flush(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
